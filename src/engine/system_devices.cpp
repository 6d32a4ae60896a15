// The devices of the hardware inventory: mounted local disks and PCI graphics adapters, read
// from the mount table, sysfs and udev's links under a root folder.

#include <algorithm>
#include <charconv>
#include <fstream>
#include <system_error>

#include "core/text.h"
#include "engine/detail/system_files.h"
#include "engine/detail/system_info.h"

namespace vt::engine::detail {
namespace fs = std::filesystem;

std::optional<std::string> read_small_file(const fs::path& file, std::size_t cap) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    // Regular files (the PCI ID database) are read in one piece; the files of /proc and /sys
    // say 0 and are read until their end.
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    std::string text;
    if (!ec && size > 0) {
        if (size > cap) return std::nullopt;
        text.resize(size);
        in.read(text.data(), static_cast<std::streamsize>(size));
        text.resize(static_cast<std::size_t>(in.gcount()));
    }
    char buffer[8192];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (text.size() > cap) return std::nullopt;
    }
    if (in.bad()) return std::nullopt;
    return text;
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

namespace {

bool is_octal(char c) {
    return c >= '0' && c <= '7';
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// File systems that never sit on a local disk, whatever their source field says.
bool is_remote_or_virtual_type(std::string_view type) {
    static constexpr std::string_view kTypes[] = {
        "nfs",  "nfs4",       "cifs",      "smb3",  "smbfs",  "ncpfs", "afs",
        "ceph", "9p",         "glusterfs", "tmpfs", "ramfs",  "proc",  "sysfs",
        "fuse", "fuse.sshfs", "sshfs",     "davfs", "overlay"};
    return std::ranges::find(kTypes, type) != std::end(kTypes);
}

// Block devices that are no disk of this computer: loop files (squashfs snaps, mounted
// images), RAM disks, compressed swap, network block devices, optical drives.
bool is_excluded_block(std::string_view name) {
    static constexpr std::string_view kPrefixes[] = {"loop", "ram", "zram", "nbd", "sr"};
    return std::ranges::any_of(kPrefixes, [&](auto prefix) { return name.starts_with(prefix); });
}

// Whether the device hangs off a USB bus ("/sys/devices/pci0000:00/0000:00:14.0/usb2/...").
bool is_usb(const fs::path& root, const fs::path& sysfs_folder) {
    return std::ranges::any_of(sysfs_folder.lexically_relative(root), [](const fs::path& part) {
        return part.native().starts_with("usb");
    });
}

// The block device's sysfs folder, by the device number the mount table gives, or for file
// systems that report an anonymous number (btrfs, fuseblk) by the name of its /dev node.
std::optional<fs::path> block_folder(const fs::path& root, std::string_view number,
                                     std::string_view source) {
    std::error_code ec;
    if (!number.starts_with("0:")) {
        fs::path folder = fs::canonical(root / "sys/dev/block" / number, ec);
        if (!ec && fs::exists(folder / "dev", ec)) return folder;
    }
    fs::path node = fs::weakly_canonical(root / fs::path(source).relative_path(), ec);
    if (ec || node.filename().empty()) return std::nullopt;
    fs::path folder = fs::canonical(root / "sys/class/block" / node.filename(), ec);
    if (ec || !fs::exists(folder / "dev", ec)) return std::nullopt;
    return folder;
}

// The label udev knows the device by, "" when it has none.
std::string label_of(const fs::path& root, const fs::path& block) {
    std::error_code ec;
    for (fs::directory_iterator it(root / "dev/disk/by-label", ec), end; !ec && it != end;
         it.increment(ec)) {
        // Followed by hand: a link to a node that is not there (as in a copied tree) still
        // names its device.
        std::error_code link_ec;
        fs::path link = fs::read_symlink(it->path(), link_ec);
        if (link_ec) continue;
        fs::path target = fs::weakly_canonical(it->path().parent_path() / link, link_ec);
        if (!link_ec && target.filename() == block.filename())
            return core::utf8_lossy(unescape_udev(it->path().filename().native()));
    }
    return "";
}

bool removable(const fs::path& root, const fs::path& block) {
    std::error_code ec;
    // A partition's flags are its disk's.
    fs::path disk = fs::exists(block / "partition", ec) ? block.parent_path() : block;
    auto flag = read_small_file(disk / "removable");
    return (flag && core::trim_white_space(*flag) == "1") || is_usb(root, disk);
}

std::optional<std::uint16_t> read_hex16(const fs::path& file) {
    auto text = read_small_file(file);
    if (!text) return std::nullopt;
    std::string_view hex = core::trim_white_space(*text);
    if (!hex.starts_with("0x")) return std::nullopt;
    hex.remove_prefix(2);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
    if (ec != std::errc() || end != hex.data() + hex.size() || hex.empty() || value > 0xFFFF)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

std::string unescape_mountinfo(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && is_octal(field[i + 1]) &&
            is_octal(field[i + 2]) && is_octal(field[i + 3])) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                     (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

std::string unescape_udev(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' &&
            hex_digit(name[i + 2]) >= 0 && hex_digit(name[i + 3]) >= 0) {
            out += static_cast<char>(hex_digit(name[i + 2]) * 16 + hex_digit(name[i + 3]));
            i += 3;
        } else {
            out += name[i];
        }
    }
    return out;
}

std::vector<DiskMount> disk_mounts(const fs::path& given_root) {
    std::vector<DiskMount> mounts;
    std::error_code ec;
    // Canonical, as the sysfs folders found under it are.
    const fs::path root = fs::weakly_canonical(given_root, ec);
    if (ec) return mounts;
    auto table = read_small_file(root / "proc/self/mountinfo");
    if (!table) return mounts;
    for (std::string_view line : lines_of(*table)) {
        // id parent major:minor root mount-point options [optional...] - type source options
        std::vector<std::string_view> fields;
        for (std::size_t at = 0; at < line.size();) {
            auto end = std::min(line.find(' ', at), line.size());
            if (end > at) fields.push_back(line.substr(at, end - at));
            at = end + 1;
        }
        auto dash = std::ranges::find(fields, std::string_view("-"));
        if (fields.size() < 6 || dash - fields.begin() < 6 || fields.end() - dash < 3) continue;
        std::string_view type = dash[1];
        std::string source = unescape_mountinfo(dash[2]);
        if (is_remote_or_virtual_type(type) || !source.starts_with("/dev/")) continue;
        auto block = block_folder(root, fields[2], source);
        if (!block || is_excluded_block(block->filename().native())) continue;
        mounts.push_back({.label = label_of(root, *block),
                          .mount = core::utf8_lossy(unescape_mountinfo(fields[4])),
                          .removable = removable(root, *block)});
    }
    return mounts;
}

std::vector<PciDisplay> pci_displays(const fs::path& root) {
    std::vector<PciDisplay> displays;
    std::vector<fs::path> devices;
    std::error_code ec;
    for (fs::directory_iterator it(root / "sys/bus/pci/devices", ec), end; !ec && it != end;
         it.increment(ec))
        devices.push_back(it->path());
    std::ranges::sort(devices);
    for (const auto& device : devices) {
        auto class_text = read_small_file(device / "class");
        if (!class_text) continue;
        // "0x030000": base class 0x03 is a display controller (VGA, XGA, 3D, other).
        if (!core::trim_white_space(*class_text).starts_with("0x03")) continue;
        auto vendor = read_hex16(device / "vendor");
        auto id = read_hex16(device / "device");
        if (!vendor || !id) continue;
        PciDisplay display{.address = device.filename().native(), .vendor = *vendor, .device = *id};
        // amdgpu counts the card's own memory; other drivers say nothing here.
        if (auto vram = read_small_file(device / "mem_info_vram_total")) {
            std::string_view digits = core::trim_white_space(*vram);
            std::uint64_t bytes = 0;
            auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), bytes);
            if (err == std::errc() && end == digits.data() + digits.size() && !digits.empty())
                display.vram = bytes;
        }
        displays.push_back(std::move(display));
    }
    return displays;
}

}  // namespace vt::engine::detail
