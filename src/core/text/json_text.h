#pragma once
// The two byte-exact JSON text forms peers rely on:
//  - python_json: ", " and ": " separators, non-ASCII escaped as lower-case
//    \uXXXX (surrogate pairs above U+FFFF), "/" left as is. Answers of the
//    local API and bodies sent to the file server use it.
//  - compact_json: the same escaping without blanks (signed statements).
// Members keep their order (ordered_json).

#include <string>

#include <nlohmann/json.hpp>

namespace tandril {

using Json = nlohmann::ordered_json;

std::string python_json(const Json& value);
std::string compact_json(const Json& value);

}  // namespace tandril
