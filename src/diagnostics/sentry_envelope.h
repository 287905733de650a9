#pragma once
// The Sentry envelope: a JSON header line, then items, each a JSON header
// line (with the payload's "type" and "length") and the payload bytes.

#include <string>
#include <vector>

#include "core/text/json_text.h"

namespace tandril::diagnostics {

struct EnvelopeItem {
    Json headers = Json::object();  // at least "type"
    std::string payload;

    static EnvelopeItem json_item(const std::string& type, const Json& payload);
    std::string type() const;
    // The rate-limit and lost-event category of the item's type.
    std::string data_category() const;
};

struct Envelope {
    Json headers = Json::object();
    std::vector<EnvelopeItem> items;

    // Header line, then per item its header line (with "length" set to the
    // payload's byte count) and payload, each ended by a newline.
    std::string serialize() const;
};

// The data category of an item type, as the protocol names them ("event" is
// counted as "error"; unknown types count as "default").
std::string data_category_of(const std::string& item_type);

}  // namespace tandril::diagnostics
