#pragma once
// Short random names, such as the edit folder of a file under edit. Not for
// secrets: the generator is the process's ordinary one, not a cryptographic
// one.

#include <cstddef>
#include <string>
#include <string_view>

namespace tandril {

inline constexpr std::string_view kRandomStringAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// `size` characters, each drawn independently and uniformly from the bytes of
// `alphabet` (a repeated byte is drawn more often). Safe to call from any
// thread. Throws std::invalid_argument for an empty alphabet.
std::string get_random_string(std::size_t size = 6,
                              std::string_view alphabet = kRandomStringAlphabet);

}  // namespace tandril
