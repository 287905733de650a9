/*
 * Fills percent placeholders in one pass from left to right, appending to a separate output so
 * that inserted values are not scanned.
 */
#include "desktop/percent_format.h"

namespace tandril::desktop {

namespace {

// Length of the "%(name)s" placeholder at `pos` and the name, or 0.
std::size_t named_placeholder(std::string_view tmpl, std::size_t pos, std::string_view& name) {
    // Near the end compare() sees fewer than two characters, so a lone trailing "%" does not
    // match; `pos` must not exceed the size.
    if (tmpl.compare(pos, 2, "%(") != 0) return 0;
    std::size_t close = tmpl.find(')', pos + 2);
    if (close == std::string_view::npos || close + 1 >= tmpl.size() || tmpl[close + 1] != 's') {
        return 0;
    }
    name = tmpl.substr(pos + 2, close - pos - 2);
    // For "Saving to %(store)s" with pos 10, close is 17: the name is the 5 characters from 12,
    // and the length is 17 + 2 - 10 = 9.
    return close + 2 - pos;
}

}  // namespace

std::string fill_named(std::string_view tmpl, const std::map<std::string, std::string>& values) {
    std::string out;
    std::size_t pos = 0;
    while (pos < tmpl.size()) {
        if (tmpl.compare(pos, 2, "%%") == 0) {
            out += '%';
            pos += 2;
            continue;
        }
        std::string_view name;
        std::size_t length = named_placeholder(tmpl, pos, name);
        auto value = length ? values.find(std::string(name)) : values.end();
        if (value != values.end()) {
            out += value->second;
            pos += length;
        } else {
            // Copies one character only, so an unfilled placeholder comes out unchanged piece by
            // piece.
            out += tmpl[pos++];
        }
    }
    return out;
}

std::string fill_percent_s(std::string_view tmpl, std::string_view value) {
    std::string out;
    for (std::size_t pos = 0; pos < tmpl.size();) {
        // Tested before "%s", so "%%s" gives a literal "%s".
        if (tmpl.compare(pos, 2, "%%") == 0) {
            out += '%';
            pos += 2;
        } else if (tmpl.compare(pos, 2, "%s") == 0) {
            out += value;
            pos += 2;
        } else {
            out += tmpl[pos++];
        }
    }
    return out;
}

}  // namespace tandril::desktop
