/*
 * Answers desktop_info with values that stay fixed for the run, and gives whatever commands are
 * still unbound one handler that fails with a fixed text.
 */
#include "app/commands.h"

#include "core/app_info.h"
#include "core/platform_info.h"

namespace vt::app {

void register_desktop_info(bridge::CommandTable& table, std::uint16_t engine_port) {
    // The port is captured by value, so the handler does not depend on this call's parameter.
    table.on_ui<"desktop_info">([engine_port] {
        json::object info;
        info["version"] = core::running_version();
        info["os"] = core::os_name();
        info["arch"] = core::arch_name();
        info["enginePort"] = engine_port;
        info["builtIn"] = true;
        return core::Result<json::value>(std::move(info));
    });
}

void register_placeholders(bridge::CommandTable& table) {
    table.bind_unbound([](bridge::Call&) -> core::Result<bridge::Answer> {
        return core::fail(std::string(kNotInThisBuild));
    });
}

}  // namespace vt::app
