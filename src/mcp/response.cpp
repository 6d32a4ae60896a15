#include "mcp/detail/response.h"

#include "core/json.h"
#include "mcp/detail/request.h"

namespace vt::mcp {

Response error_answer(std::uint16_t status, std::string_view message) {
    json::object error;
    error["code"] = kErrorCode;
    error["message"] = message;
    json::object body;
    body["error"] = std::move(error);
    body["id"] = nullptr;
    body["jsonrpc"] = "2.0";
    return Response{status, json::serialize(body), std::nullopt};
}

std::string_view reason_phrase(std::uint16_t status) {
    switch (status) {
        case 200:
            return "OK";
        case 202:
            return "Accepted";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 411:
            return "Length Required";
        case 413:
            return "Content Too Large";
        case 421:
            return "Misdirected Request";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return "Error";
    }
}

std::string write_response(const Response& answer) {
    const std::uint16_t status = answer.status >= 200 && answer.status <= 599 ? answer.status : 500;
    std::string out;
    out.reserve(160 + answer.body.size());
    out += "HTTP/1.1 ";
    out += std::to_string(status);
    out += ' ';
    out += reason_phrase(status);
    out += "\r\nContent-Length: ";
    out += std::to_string(answer.body.size());
    out += "\r\nCache-Control: no-store\r\nConnection: close\r\n";
    if (!answer.body.empty()) out += "Content-Type: application/json\r\n";
    if (answer.session && is_usable_session_id(*answer.session)) {
        out += "Mcp-Session-Id: ";
        out += *answer.session;
        out += "\r\n";
    }
    if (status == 405) out += "Allow: POST\r\n";
    out += "\r\n";
    out += answer.body;
    return out;
}

}  // namespace vt::mcp
