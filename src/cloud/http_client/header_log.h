#pragma once
// Header maps as log lines show them: every name, and every value except
// those that carry credentials, which are masked. Every log line that shows
// headers goes through here.

#include <string>

#include "cloud/http_client/case_insensitive_dict.h"
#include "cloud/http_client/headers.h"

namespace tandril::http {

// {'Name': 'value', 'Set-Cookie': '********', ...}
std::string headers_for_log(const CaseInsensitiveDict<std::string>& headers);
std::string headers_for_log(const Headers& headers);

}  // namespace tandril::http
