/*
 * Draws sixteen random bytes from Botan's system generator, marks two of them and prints all as
 * hexadecimal.
 */
#include "core/text/uuid.h"

#include <array>
#include <cstdint>

#include <botan/system_rng.h>

namespace tandril {

std::string generate_uuid() {
    std::array<std::uint8_t, 16> bytes{};
    Botan::system_rng().randomize(bytes.data(), bytes.size());
    // Sets the version: 0xab becomes 0x4b. Byte 8 gets the variant bits the same way, so 0xff
    // becomes 0xbf.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0x0f];
    }
    return text;
}

}  // namespace tandril
