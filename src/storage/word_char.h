#pragma once
// Whether a character beyond ASCII is a letter or a digit, by the system's
// Unicode tables (the plain-token form counts them as word characters).

namespace tandril::storage {

bool is_unicode_alnum(char32_t c);

}  // namespace tandril::storage
