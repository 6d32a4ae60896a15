#include "folders/detail/commands.h"
#include "folders/folders.h"

namespace vt::folders {

void register_commands(bridge::CommandTable& table) {
    detail::register_registry_commands(table);
    detail::register_file_commands(table);
    detail::register_search_commands(table);
}

}  // namespace vt::folders
