#pragma once
// Device identities: random version-4 UUIDs. They key access tokens, so
// they come from the system's cryptographic generator, not a seeded one.

#include <string>

namespace tandril {

// 36 characters, lower-case hexadecimal with hyphens, version 4, RFC 4122
// variant.
std::string generate_uuid();

}  // namespace tandril
