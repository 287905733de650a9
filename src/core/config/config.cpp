#include "core/config/config.h"

#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>
#include <system_error>

#include "core/config/folders.h"
#include "core/config/ini_reader.h"
#include "core/files/file_stream.h"
#include "core/log/format_value.h"
#include "core/log/log.h"
#include "core/log/log_tag.h"
#include "core/log/safe_format.h"
#include "core/text/command_words.h"
#include "core/text/utf8_text.h"

namespace fs = std::filesystem;

namespace tandril {

namespace {

constexpr const char* kUnreadableTemplate = "Cannot read config file {!r}: {}";
constexpr const char* kValueTemplate = "Cannot parse config file {!r}: {}";
// The file's content is read as the body of this section, so the file needs
// no header of its own (one that starts with "[global]" reads the same).
constexpr std::u32string_view kSectionLine = U"[global]\n";
constexpr const char* kSection = "global";
// configparser names text it was handed this way in its messages.
constexpr const char* kSourceName = "<string>";

using RuleError = std::optional<std::string>;

std::string repr(const std::string& value) {
    return FormatValue(value).repr();
}

// One or more ASCII digits and nothing else: no sign, no blanks, no "_".
RuleError parse_integer(const std::string& value, std::int64_t& out) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    std::int64_t number = 0;
    for (char c : value) {
        const int digit = c - '0';
        if (digit < 0 || digit > 9 || number > (max - digit) / 10) {
            return repr(value) + " should be a number";
        }
        number = number * 10 + digit;
    }
    if (value.empty()) return repr(value) + " should be a number";
    out = number;
    return std::nullopt;
}

RuleError parse_integer(const std::string& value, std::optional<std::int64_t>& out) {
    std::int64_t number = 0;
    if (auto error = parse_integer(value, number)) return error;
    out = number;
    return std::nullopt;
}

// Anything but "1", "true" or "yes" (any case) is false; only an empty value
// is refused.
RuleError parse_bool(const std::string& value, bool& out) {
    if (value.empty()) return repr(value) + " should be bool";
    std::string lower = value;
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    out = lower == "1" || lower == "true" || lower == "yes";
    return std::nullopt;
}

// Split at every ","; each element loses its surrounding blanks and empty
// elements stay (an empty value is one empty element).
std::vector<std::string> parse_list(const std::string& value) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (true) {
        const auto comma = value.find(',', start);
        items.push_back(utf8::strip(std::string_view(value).substr(start, comma - start)));
        if (comma == std::string::npos) return items;
        start = comma + 1;
    }
}

struct KeyRule {
    const char* name;
    RuleError (*apply)(LocalConfig&, const std::string&);
};

// Checked in this order; the first broken value is the one reported.
const KeyRule kRules[] = {
    {"server",
     [](LocalConfig& c, const std::string& v) -> RuleError {
         c.server = v;
         return {};
     }},
    {"development",
     [](LocalConfig& c, const std::string& v) { return parse_bool(v, c.development); }},
    {"ssl", [](LocalConfig& c, const std::string& v) { return parse_bool(v, c.ssl); }},
    {"proxy_host",
     [](LocalConfig& c, const std::string& v) -> RuleError {
         c.proxy_host = v;
         return {};
     }},
    {"proxy_port",
     [](LocalConfig& c, const std::string& v) { return parse_integer(v, c.proxy_port); }},
    {"file_delete_max_timeout",
     [](LocalConfig& c, const std::string& v) {
         return parse_integer(v, c.file_delete_max_timeout);
     }},
    {"retry_connection_interval",
     [](LocalConfig& c, const std::string& v) {
         return parse_integer(v, c.retry_connection_interval);
     }},
    {"cert_update_interval",
     [](LocalConfig& c, const std::string& v) { return parse_integer(v, c.cert_update_interval); }},
    {"cert_update_jitter",
     [](LocalConfig& c, const std::string& v) { return parse_integer(v, c.cert_update_jitter); }},
    {"domain_cau_check",
     [](LocalConfig& c, const std::string& v) { return parse_bool(v, c.domain_cau_check); }},
    {"domains",
     [](LocalConfig& c, const std::string& v) -> RuleError {
         c.domains = parse_list(v);
         return {};
     }},
    // Trust anchors for outgoing HTTPS in place of the system's store, for
    // networks whose proxy re-signs TLS (and for the development CA).
    {"ca_bundle",
     [](LocalConfig& c, const std::string& v) -> RuleError {
         if (v.empty()) return std::string("ca_bundle should name a PEM file");
         c.ca_bundle = v;
         return {};
     }},
    // Split here, never by a shell: the value names one program and its words.
    {"open_command",
     [](LocalConfig& c, const std::string& v) -> RuleError {
         auto words = split_command_words(v);
         if (!words) return std::string("open_command has an unbalanced quote");
         bool has_path = false;
         for (const auto& word : *words) has_path |= word.find("{path}") != std::string::npos;
         if (words->empty() || !has_path)
             return std::string("open_command should be a command with {path} where the file goes");
         c.open_command = std::move(*words);
         return {};
     }},
    // A ceiling for a download whose length no header announces (or whose
    // gzip body inflates), so a server cannot fill the disk.
    {"max_download_mb",
     [](LocalConfig& c, const std::string& v) -> RuleError {
         if (auto error = parse_integer(v, c.max_download_mb)) return error;
         constexpr std::int64_t largest = std::int64_t{1} << 43;  // MiB: 8 EiB in bytes
         if (c.max_download_mb < 1 || c.max_download_mb > largest)
             return "max_download_mb should be between 1 and " + std::to_string(largest);
         return {};
     }},
};

std::variant<LocalConfig, std::string> apply_rules(const ini::Section& values) {
    LocalConfig config;
    for (const auto& rule : kRules) {
        const auto found = values.find(rule.name);
        if (found == values.end()) continue;
        if (auto error = rule.apply(config, found->second)) return *error;
    }
    return config;
}

// Text read from a file in text mode: "\r\n" and a lone "\r" end lines too.
std::u32string with_section_line(const std::u32string& text) {
    std::u32string out(kSectionLine);
    out.reserve(kSectionLine.size() + text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != U'\r') {
            out += text[i];
            continue;
        }
        out += U'\n';
        if (i + 1 < text.size() && text[i + 1] == U'\n') ++i;
    }
    return out;
}

// Reads the whole file into `bytes`; on failure answers false with the
// reason in `error`.
bool read_bytes(const fs::path& path, std::string& bytes, std::string& error) {
    errno = 0;
    InputFileStream file(path);
    if (file.is_open()) {
        char buffer[8192];
        while (file.read(buffer, sizeof buffer) || file.gcount() > 0)
            bytes.append(buffer, static_cast<std::size_t>(file.gcount()));
        if (!file.bad()) return true;
    }
    error = std::generic_category().message(errno ? errno : EIO);
    return false;
}

}  // namespace

std::string ConfigError::message() const {
    switch (kind) {
        case Kind::Unreadable:
            return safe_format(kUnreadableTemplate, {FormatValue(path), FormatValue(detail)});
        case Kind::Value:
            return safe_format(kValueTemplate, {FormatValue(path), FormatValue(detail)});
        case Kind::Syntax:
            break;
    }
    return detail;
}

std::variant<LocalConfig, ConfigError> parse_local_config(std::string_view bytes,
                                                          const fs::path& path_for_messages) {
    auto decoded = utf8::decode(bytes);
    if (const auto* error = std::get_if<utf8::DecodeError>(&decoded)) {
        return ConfigError{ConfigError::Kind::Unreadable, error->message(), path_for_messages};
    }
    const auto text = with_section_line(std::get<std::u32string>(decoded));
    auto parsed = ini::parse(text, kSourceName);
    if (const auto* error = std::get_if<ini::ParseError>(&parsed)) {
        return ConfigError{ConfigError::Kind::Syntax, error->message, path_for_messages};
    }
    auto applied = apply_rules(std::get<ini::Document>(parsed).merged(kSection));
    if (auto* error = std::get_if<std::string>(&applied)) {
        return ConfigError{ConfigError::Kind::Value, std::move(*error), path_for_messages};
    }
    return std::get<LocalConfig>(std::move(applied));
}

void log_config_error(const ConfigError& error) {
    using client_const::CTX_UTIL;
    switch (error.kind) {
        case ConfigError::Kind::Unreadable:
            log::error(kUnreadableTemplate, CTX_UTIL, error.path, error.detail);
            return;
        case ConfigError::Kind::Value:
            log::error(kValueTemplate, CTX_UTIL, error.path, error.detail);
            return;
        case ConfigError::Kind::Syntax:
            log::error("{}", CTX_UTIL, error.detail);
            return;
    }
}

LocalConfig read_local_config(const fs::path& path) {
    std::error_code ignored;
    if (fs::status(path, ignored).type() == fs::file_type::not_found) return {};
    std::string bytes, reason;
    if (!read_bytes(path, bytes, reason)) {
        log_config_error({ConfigError::Kind::Unreadable, reason, path});
        return {};
    }
    auto result = parse_local_config(bytes, path);
    if (const auto* error = std::get_if<ConfigError>(&result)) {
        log_config_error(*error);
        return {};
    }
    return std::get<LocalConfig>(std::move(result));
}

LocalConfigReader::LocalConfigReader()
    : cached_(
          std::function<LocalConfig()>([] { return read_local_config(get_config_file_path()); })) {}

LocalConfig LocalConfigReader::operator()() const {
    return cached_();
}

LocalConfig get_local_config() {
    static const LocalConfigReader reader;
    return reader();
}

std::optional<CertAndKey> ssl_cert_and_key(const LocalConfig& config) {
    if (!config.ssl) return std::nullopt;
    return CertAndKey{get_cert_path(), get_private_key_path()};
}

}  // namespace tandril
