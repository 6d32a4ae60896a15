// libFuzzer target for the folders.json reader: whatever it accepts, the writer writes back
// into text that reads as the same list.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "folders/detail/folders_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto list = vt::folders::detail::parse_folders_json(text)) {
        const auto again =
            vt::folders::detail::parse_folders_json(vt::folders::detail::write_folders_json(*list));
        if (!again || *again != *list) std::abort();
    }
    return 0;
}
