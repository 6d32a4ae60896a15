// libFuzzer target for the Range header parser: the first 8 bytes give the file size, the rest
// is the header. Every answered range must lie inside the file.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "shell/byte_ranges.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    std::uint64_t file_size = 0;
    std::memcpy(&file_size, data, 8);
    const std::string_view header(reinterpret_cast<const char*>(data + 8), size - 8);
    if (const auto ranges = vt::shell::parse_ranges(header, file_size)) {
        for (const auto& r : *ranges) {
            if (r.first > r.last || r.last >= file_size) std::abort();
        }
    }
    return 0;
}
