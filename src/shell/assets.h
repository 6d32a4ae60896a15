#pragma once
// The embedded web app as the app's own URL scheme serves it.

#include <string_view>

#include "core/web.h"
#include "shell/embedded_files.h"

namespace vt::shell {

// The content-security policy every HTML document of the app carries.
extern const std::string_view kContentSecurityPolicy;

// Resolves a request path (already without query and fragment, still percent-encoded as in the
// URL) to an embedded file: the first that exists among P, P + ".html", P + "/index.html",
// "index.html", where P is the path without its leading '/', percent-decoded. A path holding a
// "." or ".." segment, an empty segment, a NUL or a bad escape only ever reaches "index.html",
// the route of the app's own router. Returns nullptr only if even index.html is missing.
const EmbeddedFile* resolve_asset(std::string_view request_path);

// The full answer: 200 with the decompressed bytes, "Content-Type" (HTML documents as
// "text/html; charset=utf-8", with "Content-Security-Policy"), "Content-Length" and
// "Cache-Control: no-cache"; 404 with a short text body when nothing resolves; 500 if a blob
// does not decompress to its recorded size. Decompresses: call it off the UI thread. Safe to
// call from several threads at once.
core::WebResponse serve_asset(std::string_view request_path);

}  // namespace vt::shell
