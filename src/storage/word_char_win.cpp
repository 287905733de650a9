#include <windows.h>

#include "storage/word_char.h"

namespace tandril::storage {

// The system's character types, which cover the Basic Multilingual Plane;
// characters beyond it (rare in tokens) count as no word character.
bool is_unicode_alnum(char32_t c) {
    if (c > 0xFFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    const wchar_t unit = static_cast<wchar_t>(c);
    WORD type = 0;
    if (!::GetStringTypeW(CT_CTYPE1, &unit, 1, &type)) return false;
    return (type & (C1_ALPHA | C1_DIGIT)) != 0;
}

}  // namespace tandril::storage
