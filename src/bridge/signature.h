#pragma once
// The web app's contract for one command: its name, where it runs and its parameters.

#include <span>
#include <string_view>
#include <vector>

namespace vt::bridge {

enum class ArgType { String, Bool, U16, U32, U64, Number, Object, Any, Channel };

struct Param {
    std::string_view key;
    ArgType type;
    bool optional = false;
};

enum class Runs { Ui, Task };
enum class Body { Json, Raw };

struct Signature {
    std::string_view name;
    Runs runs;
    std::vector<Param> params;
    Body body = Body::Json;
};

// Every command the web app may call: the host's 58 and the shell's built-in ones.
std::span<const Signature> all_signatures();
const Signature* find_signature(std::string_view name);

}  // namespace vt::bridge
