#pragma once
// The checks mail_socket_open and mail_socket_write make before anything touches the network.
// Pure; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace vt::mail {

// 1 to 253 bytes, no white space (ASCII or Unicode), no "/" and no "@".
bool is_server_name(std::string_view host);
// "localhost" in any letter case, or a loopback address (127.x.x.x, ::1).
bool is_loopback_host(std::string_view host);
// 143 and 993 (IMAP), 587 and 465 (submission) anywhere; 1143 and 1025 only on this computer.
bool is_mail_port(std::string_view host, std::uint16_t port);

// The bytes of standard Base64 with padding, or the decoder's account of the first fault.
core::Result<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace vt::mail
