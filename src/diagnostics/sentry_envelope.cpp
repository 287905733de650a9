#include "diagnostics/sentry_envelope.h"

#include <map>

namespace tandril::diagnostics {

EnvelopeItem EnvelopeItem::json_item(const std::string& type, const Json& payload) {
    EnvelopeItem item;
    item.headers["type"] = type;
    item.headers["content_type"] = "application/json";
    item.payload = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
    return item;
}

std::string EnvelopeItem::type() const {
    auto it = headers.find("type");
    return it != headers.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string EnvelopeItem::data_category() const {
    return data_category_of(type());
}

std::string Envelope::serialize() const {
    std::string out = headers.dump(-1, ' ', false, Json::error_handler_t::replace);
    out += '\n';
    for (const auto& item : items) {
        Json item_headers = item.headers;
        item_headers["length"] = item.payload.size();
        out += item_headers.dump(-1, ' ', false, Json::error_handler_t::replace);
        out += '\n';
        out += item.payload;
        out += '\n';
    }
    return out;
}

std::string data_category_of(const std::string& item_type) {
    static const std::map<std::string, std::string> kCategories = {
        {"event", "error"},
        {"transaction", "transaction"},
        {"attachment", "attachment"},
        {"session", "session"},
        {"sessions", "session"},
        {"profile", "profile"},
        {"client_report", "internal"},
        {"statsd", "metric_bucket"},
    };
    auto it = kCategories.find(item_type);
    return it != kCategories.end() ? it->second : std::string("default");
}

}  // namespace tandril::diagnostics
