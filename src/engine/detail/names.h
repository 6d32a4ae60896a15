#pragma once
// The engine's pure rules: local model names, the hub repository and file check, the server's
// command-line values and the tail of its log.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vt::engine {

// A flat file name in the models folder: ends in ".gguf" (any case), no "/" or "\", no "..",
// does not begin with ".".
bool is_local_model_name(std::string_view name);

// The hub repository ("owner/name") and file path checks of model_download.
bool is_hub_repo(std::string_view repo);
bool is_hub_model_file(std::string_view file);

// owner/repo + sub/model.gguf -> owner__repo__sub__model.gguf
std::string local_model_name(std::string_view repo, std::string_view file);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool is_utf8(std::string_view text);

// Whether a hub token may go into a request header as it is: no control character (C0, which
// includes CR, LF, NUL and tab, nor DEL) that could end the header or the request early.
bool is_token_text(std::string_view token);

// The context length given to the server: raised to 2048, lowered to 131072.
std::uint32_t clamp_context(std::uint64_t context);

// The server's alias: the name with every trailing ".gguf" removed (exact case only).
std::string model_alias(std::string_view name);

// The last six non-blank lines of a log, joined with line feeds; text that is not UTF-8
// counts as empty.
std::string log_tail(std::string_view text);

}  // namespace vt::engine
