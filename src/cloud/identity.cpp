#include "cloud/identity.h"

#include <cstdint>

#include "core/config/version.h"
#include "core/log/log.h"
#include "core/log/log_tag.h"

namespace tandril::cloud {

namespace {

constexpr std::string_view UNKNOWN_LOCALE = "en_ZZ";
constexpr std::string_view PRODUCT_NAME = "Tandril";

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The characters Python's urlparse accepts in a scheme.
bool is_scheme_char(char c) {
    return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

std::optional<std::string> network_location(std::string_view url) {
    // urlparse first drops leading C0 controls and blanks, then every tab
    // and line break wherever it is.
    while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) url.remove_prefix(1);
    std::string text;
    text.reserve(url.size());
    for (char c : url) {
        if (c != '\t' && c != '\r' && c != '\n') text += c;
    }
    std::string_view rest = text;
    const size_t colon = rest.find(':');
    if (colon != std::string_view::npos && colon > 0 && is_ascii_letter(rest.front())) {
        bool scheme = true;
        for (char c : rest.substr(0, colon)) scheme = scheme && is_scheme_char(c);
        if (scheme) rest.remove_prefix(colon + 1);
    }
    if (!rest.starts_with("//")) return std::nullopt;
    rest.remove_prefix(2);
    std::string_view location = rest.substr(0, rest.find_first_of("/?#"));
    const bool open = location.find('[') != std::string_view::npos;
    const bool close = location.find(']') != std::string_view::npos;
    if (open != close) return std::nullopt;
    return std::string(location);
}

std::string strip_revision(std::string_view build) {
    const size_t first = build.find_first_not_of('M');
    if (first == std::string_view::npos) return "";
    const size_t last = build.find_last_not_of('M');
    return std::string(build.substr(first, last - first + 1));
}

const std::string& revision() {
    static const std::string value = strip_revision(meta::BUILD);
    return value;
}

std::string version_text() {
    return meta::get_version_display();
}

namespace {
constexpr int kDomainController = 2;
constexpr int kMemberServer = 3;
}  // namespace

std::string windows_version_name(const platform::WindowsVersion& system,
                                 std::string_view release_name) {
    // Windows reports a member server as product type 3 and a domain
    // controller as 2; both run the releases of the server rows. Rows of the
    // other product line never name a system, so an old server is not
    // called "11" and a member server is not called "Server 2022".
    platform::WindowsVersion version = system;
    if (version.product_type == kMemberServer) version.product_type = kDomainController;
    for (const auto& row : WIN_VERSIONS) {
        if (row.version.product_type != version.product_type) continue;
        if (row.version <= version) return std::string(row.name);
    }
    return std::string(release_name);
}

std::string get_windows_version() {
    static const std::string name =
        windows_version_name(platform::windows_version(), platform::windows_release());
    return name;
}

std::string normalize_locale(std::string_view locale) {
    std::string_view text = locale.substr(0, locale.find('@'));
    text = text.substr(0, text.find('.'));
    // "C" and "POSIX" are the portable default, not a choice of the user.
    if (text == "C" || text == "POSIX") return std::string(UNKNOWN_LOCALE);
    bool letter_seen = false;
    for (char c : text) {
        if (c == '_') continue;
        if (!is_ascii_letter(c)) return std::string(UNKNOWN_LOCALE);
        letter_seen = true;
    }
    if (!letter_seen) return std::string(UNKNOWN_LOCALE);
    return std::string(text);
}

bool is_64bits() {
    return SIZE_MAX > (std::uint64_t{1} << 32);
}

std::string format_user_agent(const UserAgentParts& parts) {
    std::string text = "Brolda/" + parts.version + " (";
    const std::string* fields[] = {&parts.product,  &parts.revision,     &parts.locale,
                                   &parts.platform, &parts.distribution, &parts.bitness,
                                   &parts.model};
    bool first = true;
    for (const std::string* field : fields) {
        if (!first) text += "; ";
        text += *field;
        first = false;
    }
    return text + ")";
}

UserAgentParts current_user_agent_parts() {
    UserAgentParts parts;
    parts.version = version_text();
    parts.product = PRODUCT_NAME;
    parts.revision = revision();
    parts.locale = normalize_locale(platform::user_locale());
    parts.platform = platform::user_agent_platform();
    parts.distribution = platform::user_agent_distribution();
    parts.bitness = is_64bits() ? "64bit" : "32bit";
    return parts;
}

const std::string& get_user_agent_string() {
    // A function-local static is built by exactly one thread; the others
    // wait for it, so the text is logged once.
    static const std::string text = [] {
        std::string built = format_user_agent(current_user_agent_parts());
        log::info("User-Agent: {}", client_const::CTX_UTIL, built);
        return built;
    }();
    return text;
}

HostInfo get_host_info() {
    return HostInfo{platform::node_name(), std::string(SHORT_APP_NAME),
                    platform::os_text(get_windows_version())};
}

std::string get_client_revision() {
    return std::string(SHORT_APP_NAME) + "/" + revision();
}

std::optional<std::string> get_brolda_domain(std::string_view cfs_url) {
    const std::optional<std::string> location = network_location(cfs_url);
    if (!location || location->empty()) return std::nullopt;
    return location->substr(0, location->find('.'));
}

}  // namespace tandril::cloud
