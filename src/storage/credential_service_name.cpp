/*
 * Reverses the dot-separated labels of a host name by cutting it into views and joining them from
 * last to first.
 */
#include "storage/credential_store.h"

#include <string_view>
#include <vector>

namespace tandril::storage {

std::string reverse_domain_labels(const std::string& host) {
    std::vector<std::string_view> labels;
    std::string_view rest = host;
    for (;;) {
        const auto dot = rest.find('.');
        // Without a further dot the count is npos, so substr takes the whole rest. Empty labels
        // are kept: "a..b" gives "a", "" and "b".
        labels.push_back(rest.substr(0, dot));
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    std::string out;
    for (auto it = labels.rbegin(); it != labels.rend(); ++it) {
        if (it != labels.rbegin()) out += '.';
        out += *it;
    }
    return out;
}

}  // namespace tandril::storage
