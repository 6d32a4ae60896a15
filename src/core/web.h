#pragma once
// Requests and answers of the program's own URL schemes, whatever carries them.
//
// An answer's body is a list of pieces: bytes held in memory (a small text, a decompressed
// asset, the part headers of a multipart answer) and slices of one open file, read only when
// the carrier streams them out. A 2 GB file is answered without holding more than a read's
// worth of it.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.h"

namespace vt::core {

// A header as it travels: its name with the case it was sent in, and its value.
using Header = std::pair<std::string, std::string>;

// The first header of that name (compared case-insensitively, as HTTP names are), or nullptr.
const std::string* find_header(const std::vector<Header>& headers, std::string_view name);

// Decodes %XX escapes of a URL path into the bytes they stand for ("%C3%A9" is the two bytes
// of "é"). '+' stays '+'. Answers nullopt for a '%' not followed by two hex digits.
std::optional<std::string> percent_decode(std::string_view text);
// The same for header values, where a '%' not followed by two hex digits stays as it is.
std::string percent_decode_lenient(std::string_view text);

struct WebRequest {
    std::string method;
    std::string path;  // the URL's path, still percent-encoded, without query and fragment
    std::vector<Header> headers;
};

// The file an answer's slices are read from. read_at may be called from any thread, also from
// several at once; it answers how many bytes it placed at the start of `into`, fewer than asked
// only at the end of the file.
class BodyFile {
public:
    virtual ~BodyFile() = default;
    virtual Result<std::size_t> read_at(std::uint64_t offset,
                                        std::span<std::uint8_t> into) const = 0;
};

using BodyBytes = std::vector<std::uint8_t>;

// `length` bytes of the answer's file from `offset` on.
struct FileSlice {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool operator==(const FileSlice&) const = default;
};

using BodyPiece = std::variant<BodyBytes, FileSlice>;

struct WebResponse {
    int status = 200;
    std::vector<Header> headers;           // include "Content-Type"
    std::vector<BodyPiece> body;           // in order; empty for no body
    std::shared_ptr<const BodyFile> file;  // what the FileSlice pieces read; null without them

    const std::string* header(std::string_view name) const { return find_header(headers, name); }
    // The body's length in bytes, as Content-Length states it.
    std::uint64_t body_size() const;
    void append(std::string_view bytes);
    void append(BodyBytes bytes);
    void append(FileSlice slice);
};

// A short text answer: "Content-Type: text/plain; charset=utf-8" and its Content-Length.
WebResponse plain_text_response(int status, std::string_view text);

}  // namespace vt::core
