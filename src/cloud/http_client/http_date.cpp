/*
 * Reads a date by splitting it at white space and judging the words by position, after dropping a
 * leading weekday. Swaps bring the day, month, year and time words into one order before the
 * numbers are checked and combined through the std::chrono calendar types. Words after the fourth,
 * such as a zone, are not looked at, and text that does not fit gives nullopt.
 */
#include "cloud/http_client/http_date.h"

#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <string>
#include <vector>

namespace tandril::http {

namespace {

constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<std::string_view, 7> kDays = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Three letters decide, so "Oct" and "October" both give 10 and a comma further on does no harm.
// Shorter words give nothing.
std::optional<int> month_of(std::string_view word) {
    const std::string w = lower(word.substr(0, 3));
    if (word.size() < 3) return std::nullopt;
    for (std::size_t i = 0; i < kMonths.size(); ++i) {
        if (w == kMonths[i]) return static_cast<int>(i) + 1;
    }
    return std::nullopt;
}

// The whole text has to be one number: "21" gives 21, while "21st", "+21" and a value too large
// for long give nothing.
std::optional<long> number(std::string_view text) {
    long value = 0;
    if (text.empty()) return std::nullopt;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        std::size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

}  // namespace

std::optional<std::int64_t> parse_http_date_as_utc(std::string_view text) {
    std::vector<std::string_view> words = split_words(text);
    if (words.empty()) return std::nullopt;
    // Weekday: "Wed," or "Wed" (ignored, as mail readers do).
    {
        std::string first = lower(words[0]);
        if (!first.empty() && first.back() == ',') first.pop_back();
        for (auto day : kDays) {
            // A prefix test, so "Wednesday," is dropped just like "Wed".
            if (first.rfind(day, 0) == 0) {
                words.erase(words.begin());
                break;
            }
        }
    }
    if (words.size() < 3) return std::nullopt;
    std::string_view day_word = words[0];
    std::string_view month_word = words[1];
    if (!month_of(month_word)) std::swap(day_word, month_word);  // "Oct 21 2015"
    // Looked up again because the words may have changed places; text with no month in either
    // position ends here.
    const auto month = month_of(month_word);
    if (!month) return std::nullopt;
    // In "Oct 21, 2015" the comma sticks to the day.
    if (!day_word.empty() && day_word.back() == ',') day_word.remove_suffix(1);
    const auto day = number(day_word);
    std::string_view year_word = words[2];
    std::string_view time_word = words.size() > 3 ? words[3] : std::string_view();
    // "Oct 21 07:28:00 2015": time and year swapped.
    if (year_word.find(':') != std::string_view::npos) std::swap(year_word, time_word);
    if (!year_word.empty() && year_word.back() == ',') year_word.remove_suffix(1);
    auto year = number(year_word);
    if (!day || !year) return std::nullopt;
    // The pivot is 68: 15 becomes 2015, 68 becomes 2068 and 69 becomes 1969.
    if (*year < 100) *year += *year > 68 ? 1900 : 2000;

    long hh = 0, mm = 0, ss = 0;
    if (!time_word.empty()) {
        std::vector<long> parts;
        std::size_t start = 0;
        // The bound includes the end so that a trailing colon yields one last empty piece, which
        // number() turns down. With "<" the text "07:28:" would pass as 07:28.
        while (start <= time_word.size()) {
            const auto colon = time_word.find(':', start);
            const auto piece = time_word.substr(
                start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
            const auto n = number(piece);
            if (!n) return std::nullopt;
            parts.push_back(*n);
            if (colon == std::string_view::npos) break;
            start = colon + 1;
        }
        if (parts.size() < 2 || parts.size() > 3) return std::nullopt;
        hh = parts[0];
        mm = parts[1];
        ss = parts.size() == 3 ? parts[2] : 0;
    }
    // Seconds 60 and 61 pass and run over into the next minute: 23:59:60 gives the same result as
    // 00:00:00 of the following day.
    if (hh > 23 || mm > 59 || ss > 61 || hh < 0 || mm < 0 || ss < 0) return std::nullopt;
    using namespace std::chrono;
    const year_month_day date{std::chrono::year(static_cast<int>(*year)),
                              std::chrono::month(static_cast<unsigned>(*month)),
                              std::chrono::day(static_cast<unsigned>(*day < 0 ? 0 : *day))};
    // date.ok() knows month lengths and leap years: 29 Feb passes for 2016 and fails for 2015.
    if (*year < 1 || *year > 9999 || *day < 1 || !date.ok()) return std::nullopt;
    const auto days_since_epoch = sys_days(date).time_since_epoch().count();
    // For 21 Oct 2015 07:28:00 that is 16729 days, so 1445385600 + 25200 + 1680 = 1445412480.
    return static_cast<std::int64_t>(days_since_epoch) * 86400 + hh * 3600 + mm * 60 + ss;
}

}  // namespace tandril::http
