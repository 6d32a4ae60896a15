#include "engine/engine.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>

#include "core/os_error.h"
#include "engine/detail/download.h"
#include "engine/detail/entry_path.h"

namespace vt::engine {
namespace {

namespace fs = std::filesystem;

struct ReadFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
    void operator()(archive* a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<archive, ReadFree>;
using Writer = std::unique_ptr<archive, WriteFree>;

std::string reader_error(archive* a) {
    const char* text = archive_error_string(a);
    return text && *text ? text : "The archive could not be read.";
}

// A failed write to disk: the system's own text where the system said why (a full disk, a quota,
// an I/O error), else libarchive's.
core::Failure write_error(archive* a) {
    if (const int code = archive_errno(a); code > 0)
        return core::Failure(core::os_error_text(code));
    return core::Failure(reader_error(a));
}

core::Result<Reader> open_reader(const fs::path& path) {
    Reader reader(archive_read_new());
    archive_read_support_format_zip(reader.get());
    archive_read_support_format_tar(reader.get());
    archive_read_support_filter_gzip(reader.get());
    if (archive_read_open_filename(reader.get(), path.c_str(), 64 * 1024) != ARCHIVE_OK)
        return core::fail(reader_error(reader.get()));
    return reader;
}

// The entry's path as components, or a failure for absolute paths and "..".
core::Result<std::vector<std::string>> components(std::string_view name) {
    EntryPath path = split_entry_path(name);
    if (!path.refusal.empty()) return core::fail(std::move(path.refusal));
    return std::move(path.parts);
}

// The one top-level folder shared by every entry, if there is one.
core::Result<std::optional<std::string>> common_top(const fs::path& path) {
    auto reader = open_reader(path);
    if (!reader) return std::unexpected(reader.error());
    std::optional<std::string> top;
    bool single = true;
    archive_entry* entry = nullptr;
    int rc;
    while ((rc = archive_read_next_header(reader->get(), &entry)) == ARCHIVE_OK) {
        const char* raw = archive_entry_pathname(entry);
        auto parts = components(raw ? raw : "");
        if (!parts) return std::unexpected(parts.error());
        if (parts->empty()) continue;
        const bool is_folder = archive_entry_filetype(entry) == AE_IFDIR;
        if (parts->size() == 1 && !is_folder) single = false;
        if (!top)
            top = parts->front();
        else if (*top != parts->front())
            single = false;
    }
    if (rc != ARCHIVE_EOF) return core::fail(reader_error(reader->get()));
    if (!single) return std::optional<std::string>();
    return top;
}

// Refuses a destination reached through a link: no existing folder on the way down from the
// target may be a symbolic link, nor may the final name already be one.
core::Result<void> check_no_link(const fs::path& target, const std::vector<std::string>& parts) {
    fs::path at = target;
    for (const auto& part : parts) {
        at /= part;
        std::error_code ec;
        if (fs::is_symlink(fs::symlink_status(at, ec)))
            return core::fail("Cannot extract through symlink " + at.string());
    }
    return {};
}

// A link's target must stay inside the staging folder, seen from the link's own folder.
core::Result<void> check_link_target(std::string_view link_target, std::size_t depth) {
    if (auto refusal = link_target_refusal(link_target, depth))
        return core::fail(std::move(*refusal));
    return {};
}

// The same, with the links already unpacked followed: a target that reads as inside can still
// leave through an earlier link ("d/up" -> "..", then "e" -> "d/up/..").
core::Result<void> check_link_on_disk(const fs::path& target, const std::vector<std::string>& parts,
                                      std::string_view link_target) {
    fs::path folder = target;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) folder /= parts[i];
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(target, ec);
    const fs::path resolved = fs::weakly_canonical(folder / fs::path(link_target), ec);
    if (ec) return core::fail("Link target leaves the folder: " + std::string(link_target));
    auto r = root.begin();
    auto p = resolved.begin();
    for (; r != root.end(); ++r, ++p) {
        if (p == resolved.end() || *p != *r)
            return core::fail("Link target leaves the folder: " + std::string(link_target));
    }
    return {};
}

// Rewrites an entry's path (and hard-link target) to lie inside `target`, or refuses it.
// Answers false for entries that are only the stripped top folder itself.
core::Result<bool> place(archive_entry* entry, const fs::path& target,
                         const std::optional<std::string>& top) {
    const char* raw = archive_entry_pathname(entry);
    auto parts = components(raw ? raw : "");
    if (!parts) return std::unexpected(parts.error());
    if (top) parts->erase(parts->begin());
    if (parts->empty()) return false;
    if (auto ok = check_no_link(target, *parts); !ok) return std::unexpected(ok.error());

    // A program and its libraries are files, folders and links: a device node or a pipe has no
    // place in them, and no file of them runs with another user's rights.
    switch (archive_entry_filetype(entry)) {
        case AE_IFREG:
        case AE_IFDIR:
        case AE_IFLNK:
            break;
        default:
            return core::fail("Not a file, folder or link: " + std::string(raw ? raw : ""));
    }
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);

    if (archive_entry_filetype(entry) == AE_IFLNK) {
        const char* link = archive_entry_symlink(entry);
        if (auto ok = check_link_target(link ? link : "", parts->size() - 1); !ok)
            return std::unexpected(ok.error());
        if (auto ok = check_link_on_disk(target, *parts, link ? link : ""); !ok)
            return std::unexpected(ok.error());
    }
    if (const char* hard = archive_entry_hardlink(entry)) {
        auto link_parts = components(hard);
        if (!link_parts) return std::unexpected(link_parts.error());
        if (top && !link_parts->empty()) link_parts->erase(link_parts->begin());
        if (auto ok = check_no_link(target, *link_parts); !ok) return std::unexpected(ok.error());
        fs::path link_path = target;
        for (const auto& p : *link_parts) link_path /= p;
        archive_entry_copy_hardlink(entry, link_path.c_str());
    }
    fs::path path = target;
    for (const auto& p : *parts) path /= p;
    archive_entry_copy_pathname(entry, path.c_str());
    return true;
}

// Every link of the finished tree, followed through all the links it meets, must end inside
// `target`. Links checked one by one as they are unpacked can still lead out together, whatever
// order they come in ("up" -> "b1/b2/b3/../../..", then "b1/b2/b3" -> ".").
core::Result<void> check_links_in_tree(const fs::path& target) {
    std::error_code ec;
    const fs::path root = fs::canonical(target, ec);
    if (ec) return core::os_failure(ec);
    for (auto it = fs::recursive_directory_iterator(target, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_symlink(ec)) continue;
        const std::string link = fs::read_symlink(it->path(), ec).string();
        if (ec) return core::os_failure(ec);
        // The target as the system would reach it, also where it does not exist (yet).
        const fs::path resolved = fs::weakly_canonical(it->path().parent_path() / link, ec);
        const auto [r, p] =
            std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
        if (ec || r != root.end()) return core::fail("Link target leaves the folder: " + link);
    }
    if (ec) return core::os_failure(ec);
    return {};
}

}  // namespace

core::Result<void> extract_archive(const fs::path& archive_path, const fs::path& target,
                                   const core::CancelWatch& cancel,
                                   const std::function<void()>& after_entry) {
    if (cancel.fired()) return core::fail(std::string(kCancelled));
    auto top = common_top(archive_path);
    if (!top) return std::unexpected(top.error());
    auto reader = open_reader(archive_path);
    if (!reader) return std::unexpected(reader.error());

    Writer writer(archive_write_disk_new());
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME);
    archive_write_disk_set_standard_lookup(writer.get());

    // libarchive reports a failed data write only as a warning and then pads the file to its
    // declared size, so every write counts: anything short of ARCHIVE_OK fails the extraction,
    // and each file must hold as many bytes as the archive gave for it.
    archive_entry* entry = nullptr;
    int rc;
    while ((rc = archive_read_next_header(reader->get(), &entry)) == ARCHIVE_OK) {
        if (cancel.fired()) return core::fail(std::string(kCancelled));
        auto placed = place(entry, target, *top);
        if (!placed) return std::unexpected(placed.error());
        if (!*placed) continue;
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            return std::unexpected(write_error(writer.get()));
        const bool is_file = archive_entry_filetype(entry) == AE_IFREG;
        std::uint64_t written = 0;
        if (is_file && archive_entry_size(entry) > 0) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            int r;
            while ((r = archive_read_data_block(reader->get(), &block, &size, &offset)) ==
                   ARCHIVE_OK) {
                if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK)
                    return std::unexpected(write_error(writer.get()));
                written += size;
            }
            if (r != ARCHIVE_EOF) return core::fail(reader_error(reader->get()));
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            return std::unexpected(write_error(writer.get()));
        if (is_file && !archive_entry_hardlink(entry) && archive_entry_size_is_set(entry) &&
            written != std::uint64_t(archive_entry_size(entry)))
            return core::fail("The archive gave " + std::to_string(written) + " of " +
                              std::to_string(archive_entry_size(entry)) + " bytes for " +
                              archive_entry_pathname(entry) + ".");
        if (after_entry) after_entry();
    }
    if (rc != ARCHIVE_EOF) return core::fail(reader_error(reader->get()));
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return std::unexpected(write_error(writer.get()));
    return check_links_in_tree(target);
}

}  // namespace vt::engine
