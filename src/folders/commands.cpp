/*
 * Registers the folder commands in three groups, passing the same table and Env to each.
 */
#include "folders/detail/commands.h"
#include "folders/folders.h"

namespace vt::folders {

void register_commands(bridge::CommandTable& table, Env& env) {
    detail::register_registry_commands(table, env);
    detail::register_file_commands(table, env);
    detail::register_search_commands(table, env);
}

}  // namespace vt::folders
