// The build-time half of the embedded web app: compresses every file of the web folder with
// Brotli and writes an assembly file that pulls each compressed blob in with .incbin, plus the
// sorted index table that src/shell/embedded_files.h declares.
//
//   embed_web --web-dir DIR --out-dir DIR --name NAME [--quality Q] [--jobs N]
//
// Writes OUT/web_files.S, OUT/web_files.cpp and OUT/blobs/*.br. Blobs are named after their
// source's content, so an unchanged file is not compressed again (a reused blob is checked by
// decompressing it) and an edited one changes the .incbin line. Blobs no longer referenced are
// removed. The two generated sources are only rewritten when their text changes.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <brotli/decode.h>
#include <brotli/encode.h>

namespace fs = std::filesystem;

namespace {

constexpr int kWindowBits = 24;
// Files above this size are compressed at quality 9: quality 11 costs several seconds per
// megabyte there for a gain of a few percent.
constexpr std::uint64_t kLargeFile = 8u << 20;

struct Options {
    fs::path web_dir;
    fs::path out_dir;
    std::string name;
    int quality = 11;
    unsigned jobs = 0;
};

struct Entry {
    std::string path;  // relative, '/' separators
    fs::path source;
    std::uint64_t original_size = 0;
    std::uint64_t compressed_size = 0;
    fs::path blob;
    std::string error;
};

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "embed_web: %s\n", message.c_str());
    std::exit(1);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path.string());
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("cannot read " + path.string());
    return bytes;
}

void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Writes through a temporary and a rename, so an interrupted build never leaves a truncated
// blob that a later run would take for a finished one. `tag` keeps the temporaries of two
// files with the same content (hence the same blob) apart.
void write_file_atomically(const fs::path& path, std::string_view bytes, std::size_t tag = 0) {
    fs::path tmp = path;
    tmp += "." + std::to_string(tag) + ".tmp";
    write_file(tmp, bytes);
    fs::rename(tmp, path);
}

void write_if_changed(const fs::path& path, const std::string& text) {
    std::error_code ec;
    if (fs::is_regular_file(path, ec) && fs::file_size(path, ec) == text.size() &&
        read_file(path) == text) {
        return;
    }
    write_file_atomically(path, text);
}

std::uint64_t fnv1a(std::string_view bytes) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

std::string hex64(std::uint64_t v) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, v >>= 4) out[i] = kDigits[v & 15];
    return out;
}

std::string compress(std::string_view input, int quality) {
    std::size_t capacity = BrotliEncoderMaxCompressedSize(input.size());
    if (capacity == 0) throw std::runtime_error("file too large to compress in one piece");
    std::string out(capacity, '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(quality, kWindowBits, BROTLI_MODE_GENERIC, input.size(),
                               reinterpret_cast<const std::uint8_t*>(input.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        throw std::runtime_error("Brotli compression failed");
    }
    out.resize(size);
    return out;
}

bool decompresses_to(const std::string& blob, std::string_view original) {
    std::string out(original.size() + 1, '\0');  // one spare byte catches a longer stream
    std::size_t size = out.size();
    if (BrotliDecoderDecompress(blob.size(), reinterpret_cast<const std::uint8_t*>(blob.data()),
                                &size, reinterpret_cast<std::uint8_t*>(out.data())) !=
        BROTLI_DECODER_RESULT_SUCCESS) {
        return false;
    }
    return size == original.size() && std::string_view(out.data(), size) == original;
}

void build_blob(Entry& e, std::size_t index, const fs::path& blob_dir, int max_quality) {
    const std::string bytes = read_file(e.source);
    e.original_size = bytes.size();
    const int quality = bytes.size() > kLargeFile ? std::min(max_quality, 9) : max_quality;
    e.blob = blob_dir / (hex64(fnv1a(bytes)) + "-" + std::to_string(bytes.size()) + "-q" +
                         std::to_string(quality) + ".br");
    std::error_code ec;
    if (fs::is_regular_file(e.blob, ec)) {
        std::string cached = read_file(e.blob);
        if (decompresses_to(cached, bytes)) {
            e.compressed_size = cached.size();
            return;
        }
    }
    const std::string blob = compress(bytes, quality);
    e.compressed_size = blob.size();
    write_file_atomically(e.blob, blob, index);
}

// Every regular file below the folder (links to files followed, links to folders not entered,
// as CMake's GLOB_RECURSE does), sorted byte-wise by relative path.
std::vector<Entry> collect(const fs::path& web_dir) {
    std::vector<Entry> entries;
    std::error_code ec;
    fs::recursive_directory_iterator it(web_dir, fs::directory_options::none, ec);
    if (ec) die("cannot list " + web_dir.string() + ": " + ec.message());
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) die("cannot list " + web_dir.string() + ": " + ec.message());
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec)) continue;
        Entry e;
        e.source = it->path();
        e.path = e.source.lexically_relative(web_dir).generic_string();
        entries.push_back(std::move(e));
    }
    if (ec) die("cannot list " + web_dir.string() + ": " + ec.message());
    std::ranges::sort(entries, {}, &Entry::path);
    return entries;
}

void build_blobs(std::vector<Entry>& entries, const fs::path& blob_dir, const Options& opt) {
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < entries.size();) {
            try {
                build_blob(entries[i], i, blob_dir, opt.quality);
            } catch (const std::exception& ex) {
                entries[i].error = ex.what();
            }
        }
    };
    unsigned jobs = opt.jobs ? opt.jobs : std::max(1u, std::thread::hardware_concurrency());
    jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, entries.size()));
    std::vector<std::jthread> threads;
    for (unsigned i = 1; i < jobs; ++i) threads.emplace_back(work);
    work();
    threads.clear();
    for (const Entry& e : entries) {
        if (!e.error.empty()) die(e.path + ": " + e.error);
    }
}

void remove_stale_blobs(const std::vector<Entry>& entries, const fs::path& blob_dir) {
    std::set<fs::path> keep;
    for (const Entry& e : entries) keep.insert(e.blob);
    std::vector<fs::path> stale;
    for (const auto& f : fs::directory_iterator(blob_dir)) {
        if (!keep.contains(f.path())) stale.push_back(f.path());
    }
    for (const auto& p : stale) fs::remove(p);
}

// The escapes shared by GNU as strings and C++ string literals: printable ASCII stays, '"' and
// '\' are escaped, everything else becomes a three-digit octal escape (which, unlike \x, never
// swallows the characters after it). '?' is escaped too, against trigraph-minded readers.
std::string literal(std::string_view bytes) {
    std::string out = "\"";
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f && c != '?') {
            out += static_cast<char>(c);
        } else {
            out += '\\';
            out += static_cast<char>('0' + ((c >> 6) & 7));
            out += static_cast<char>('0' + ((c >> 3) & 7));
            out += static_cast<char>('0' + (c & 7));
        }
    }
    out += '"';
    return out;
}

std::string symbol_prefix(std::string_view name) {
    std::string out = "vt_embedded_";
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        out += ok ? c : '_';
    }
    return out + "_";
}

std::string assembly(const std::vector<Entry>& entries, const std::string& prefix) {
    std::ostringstream s;
    s << "/* Generated by embed_web from the web folder; do not edit. */\n";
    if (!entries.empty()) s << "    .section .rodata\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string sym = prefix + std::to_string(i);
        s << "\n    .balign 16\n"
          << "    .globl " << sym << "\n"
          << "    .hidden " << sym << "\n"
          << "    .type " << sym << ", @object\n"
          << sym << ":\n"
          << "    .incbin " << literal(entries[i].blob.string()) << "\n"
          << "    .size " << sym << ", . - " << sym << "\n";
    }
    s << "\n    .section .note.GNU-stack,\"\",@progbits\n";
    return s.str();
}

std::string index_table(const std::vector<Entry>& entries, const std::string& prefix) {
    std::ostringstream s;
    s << "// Generated by embed_web from the web folder; do not edit.\n"
      << "#include \"shell/embedded_files.h\"\n\n";
    if (entries.empty()) {
        s << "namespace vt::shell {\n\n"
          << "std::span<const EmbeddedFile> embedded_files() { return {}; }\n\n"
          << "}  // namespace vt::shell\n";
        return s.str();
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        s << "extern \"C\" const std::uint8_t " << prefix << i
          << "[] __attribute__((visibility(\"hidden\")));\n";
    }
    s << "\nnamespace vt::shell {\nnamespace {\n\nconstexpr EmbeddedFile kFiles[] = {\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        s << "    {" << literal(e.path) << ", " << prefix << i << ", " << e.compressed_size << "u, "
          << e.original_size << "u},\n";
    }
    s << "};\n\n}  // namespace\n\n"
      << "std::span<const EmbeddedFile> embedded_files() { return kFiles; }\n\n"
      << "}  // namespace vt::shell\n";
    return s.str();
}

Options parse_options(int argc, char** argv) {
    Options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) die("missing value after " + std::string(arg));
        const char* value = argv[++i];
        if (arg == "--web-dir") {
            opt.web_dir = value;
        } else if (arg == "--out-dir") {
            opt.out_dir = value;
        } else if (arg == "--name") {
            opt.name = value;
        } else if (arg == "--quality") {
            opt.quality = std::atoi(value);
        } else if (arg == "--jobs") {
            opt.jobs = static_cast<unsigned>(std::atoi(value));
        } else {
            die("unknown option " + std::string(arg));
        }
    }
    if (opt.web_dir.empty() || opt.out_dir.empty() || opt.name.empty()) {
        die("usage: embed_web --web-dir DIR --out-dir DIR --name NAME [--quality Q] [--jobs N]");
    }
    if (opt.quality < BROTLI_MIN_QUALITY || opt.quality > BROTLI_MAX_QUALITY) {
        die("--quality must be between 0 and 11");
    }
    return opt;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options opt = parse_options(argc, argv);
        std::error_code ec;
        if (!fs::is_directory(opt.web_dir, ec)) die(opt.web_dir.string() + " is not a folder");
        const fs::path web_dir = fs::absolute(opt.web_dir);
        const fs::path out_dir = fs::absolute(opt.out_dir);
        const fs::path blob_dir = out_dir / "blobs";
        fs::create_directories(blob_dir);

        std::vector<Entry> entries = collect(web_dir);
        build_blobs(entries, blob_dir, opt);
        remove_stale_blobs(entries, blob_dir);

        const std::string prefix = symbol_prefix(opt.name);
        write_if_changed(out_dir / "web_files.S", assembly(entries, prefix));
        write_if_changed(out_dir / "web_files.cpp", index_table(entries, prefix));
    } catch (const std::exception& ex) {
        die(ex.what());
    }
    return 0;
}
