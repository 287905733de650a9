#pragma once
// Collects response header lines as libcurl hands them over. With redirects
// followed, every response of the chain lands in the same map, later values
// overwriting earlier ones of the same name.

#include <string>
#include <string_view>

#include "cloud/http_client/case_insensitive_dict.h"

namespace tandril::http {

class HeaderCallback {
  public:
    // One raw header line, line ending included. Bytes outside ASCII are
    // dropped; lines without ":" (status lines, the blank line) are ignored;
    // the value loses its surrounding white space.
    void collect(std::string_view line);

    CaseInsensitiveDict<std::string> headers;
};

}  // namespace tandril::http
