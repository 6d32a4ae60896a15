#pragma once
// Media types by file-name extension, for the embedded web app and for local files.

#include <string_view>

namespace vt::core {

// The bare media type (no parameters) for the extension of the path's last component,
// compared case-insensitively: "assets/App.JS" is "text/javascript". A name without an
// extension, a dot-file such as ".png", and every unknown extension answer
// "application/octet-stream".
std::string_view mime_type_for(std::string_view path);

}  // namespace vt::core
