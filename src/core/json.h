#pragma once
// JSON as the host writes it: compact, object keys in insertion order (the order each result
// lists them). Boost.JSON objects keep insertion order and serialize compactly.

#include <string>

#include <boost/json.hpp>

namespace vt {
namespace json = boost::json;
}

namespace vt::core {

inline std::string to_json_text(const json::value& v) {
    return json::serialize(v);
}

}  // namespace vt::core
