#include <locale.h>

#include <cwctype>

#include "storage/word_char.h"

namespace tandril::storage {

// The C library's Unicode tables (C.UTF-8), read through a locale object of
// our own so the process locale is never changed.
bool is_unicode_alnum(char32_t c) {
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (unicode == locale_t{}) return false;
    return iswalnum_l(static_cast<wint_t>(c), unicode) != 0;
}

}  // namespace tandril::storage
