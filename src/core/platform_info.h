#pragma once
// The running platform's names as the web app knows them ("linux", "x86_64").

#include <string_view>

namespace vt::core {

std::string_view os_name();
std::string_view arch_name();

}  // namespace vt::core
