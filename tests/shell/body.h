#pragma once
// Collects an answer's body, file slices read from its open file, as the carrier would stream
// it. For tests only: a real carrier never holds a whole body.

#include <string>
#include <variant>

#include "core/web.h"

namespace vt::test {

// The body's bytes; "<read failed: TEXT>" when a slice cannot be read whole.
inline std::string body_text(const core::WebResponse& r) {
    std::string out;
    for (const core::BodyPiece& piece : r.body) {
        if (const auto* bytes = std::get_if<core::BodyBytes>(&piece)) {
            out.append(bytes->begin(), bytes->end());
            continue;
        }
        const auto& slice = std::get<core::FileSlice>(piece);
        if (!r.file) return "<read failed: no file>";
        std::string part(slice.length, '\0');
        auto got = r.file->read_at(
            slice.offset, std::span(reinterpret_cast<std::uint8_t*>(part.data()), part.size()));
        if (!got) return "<read failed: " + got.error().text + ">";
        if (*got != part.size()) return "<read failed: short>";
        out += part;
    }
    return out;
}

}  // namespace vt::test
