/*
 * Converts and checks text, hashes bytes and formats times for the rest of the sandbox. The
 * functions keep no shared state of their own; the digest class alone carries data between calls,
 * from update to hex_final. Bad percent escapes surface as a 400 exception, which also passes
 * through query parsing, while the other checks report through their return value.
 */
#include "util.h"

#include <botan/base64.h>
#include <botan/hash.h>
#include <botan/hex.h>
#include <botan/system_rng.h>

#include <cctype>
#include <ctime>
#include <sstream>
#include <vector>

namespace tandril::sandbox {

namespace {

// Returns -1 for a character that is not a hex digit, which the decoder turns into an error.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string percent_decode(std::string_view text, bool plus_is_space) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // Two digits must follow the percent sign. In "a%4" the sign is at 1 and 1 + 2 reaches
            // the size 3, so it is refused; "%41" passes and gives 4 * 16 + 1 = 65, the letter A.
            if (i + 2 >= text.size()) throw HttpError(400, "malformed percent escape");
            int hi = hex_value(text[i + 1]);
            int lo = hex_value(text[i + 2]);
            if (hi < 0 || lo < 0) throw HttpError(400, "malformed percent escape");
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else if (c == '+' && plus_is_space) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string percent_encode(std::string_view text, bool keep_slash) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // Bytes are taken as unsigned so that isalnum gets a valid argument and the shift yields an
    // index from 0 to 15. The UTF-8 bytes C3 A9 of "é" become %C3%A9.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '_' || c == '.' || c == '-' || c == '~' ||
            (c == '/' && keep_slash)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out;
}

std::map<std::string, std::string> parse_query(std::string_view query) {
    std::map<std::string, std::string> out;
    while (!query.empty()) {
        size_t amp = query.find('&');
        std::string_view part = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        // Skips the gap in "a=1&&b=2" and a leading or trailing ampersand, so no empty name is
        // entered for them.
        if (part.empty()) continue;
        size_t eq = part.find('=');
        // Splitting comes before decoding, so an escaped separator stays part of the text:
        // "a%26b=1" gives the name "a&b". Without an equals sign the whole part is the name and
        // the value is empty.
        std::string name = percent_decode(part.substr(0, eq), true);
        std::string value =
            eq == std::string_view::npos ? "" : percent_decode(part.substr(eq + 1), true);
        out[name] = value;
    }
    return out;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // The casts matter because tolower is undefined for negative values, which bytes above 127
        // can be where char is signed.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::string to_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string trim(std::string_view text) {
    size_t begin = text.find_first_not_of(" \t\r\n");
    // Text made only of blanks ends here; without this, substr would throw on the npos start.
    if (begin == std::string_view::npos) return {};
    size_t end = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(begin, end - begin + 1));
}

bool is_valid_utf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        size_t extra = 0;
        // The top bits of the lead byte tell how many continuation bytes follow. C3 shifted by 5
        // is 6, so one follows, and A9 shifted by 6 is 2, as the loop below demands.
        if (c >= 0x80) {
            if ((c >> 5) == 6)
                extra = 1;
            else if ((c >> 4) == 14)
                extra = 2;
            else if ((c >> 3) == 30)
                extra = 3;
            else
                return false;
        }
        // Refuses a sequence cut off by the end of the text before the loop reads past it. A plain
        // ASCII byte always passes, as at least one byte remains.
        if (extra >= text.size() - i) return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2) return false;
        }
        i += extra + 1;
    }
    return true;
}

std::string base64_encode(std::string_view bytes) {
    return Botan::base64_encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string hex_encode(const uint8_t* data, size_t size) {
    // The last argument selects lower-case digits, which the digests and random names built on
    // this share.
    return Botan::hex_encode(data, size, false);
}

Digest::Digest(const std::string& algorithm)
    : hash_(Botan::HashFunction::create_or_throw(algorithm)) {}
// The destructor and moves live here because the header only forward-declares HashFunction.
Digest::~Digest() = default;
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;

void Digest::update(const char* data, size_t size) {
    hash_->update(reinterpret_cast<const uint8_t*>(data), size);
}

std::string Digest::hex_final() {
    auto out = hash_->final();
    return hex_encode(out.data(), out.size());
}

std::string sha224_hex(std::string_view bytes) {
    Digest d("SHA-224");
    d.update(bytes.data(), bytes.size());
    return d.hex_final();
}

std::string http_date(std::chrono::system_clock::time_point when) {
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    // gmtime_r fills the caller's own structure, where gmtime would use a buffer shared between
    // threads.
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
}

std::string iso_time(std::chrono::system_clock::time_point when) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch());
    // The time is split into whole seconds and a rest: 1500 ms gives second 1 and the suffix
    // .500Z. The padding to three digits keeps 7 ms as .007.
    std::time_t t = static_cast<std::time_t>(ms.count() / 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    char out[80];
    std::snprintf(out, sizeof out, "%s.%03dZ", buf, static_cast<int>(ms.count() % 1000));
    return out;
}

std::string slurp(std::istream& in) {
    std::ostringstream out;
    // An empty or unopened input inserts nothing, which marks only the local output stream as
    // failed, and the result is an empty string.
    out << in.rdbuf();
    return out.str();
}

std::string random_hex(size_t bytes) {
    std::vector<uint8_t> buf(bytes);
    Botan::system_rng().randomize(buf.data(), buf.size());
    return hex_encode(buf.data(), buf.size());
}

std::string markup_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Each input character is looked at once and the replacements go to a separate string, so the
    // ampersand of an entity just written is not escaped again.
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace tandril::sandbox
