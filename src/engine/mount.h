#pragma once
// An endpoints object mounted under a path: each endpoint answers at
// "<mount>/<name>" for its listed methods. Another method on a known
// endpoint gets 405 with an Allow header.

#include <functional>
#include <string>
#include <vector>

#include <httplib.h>

namespace tandril {

struct Endpoint {
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
    std::string name;
    std::vector<std::string> methods;  // e.g. {"OPTIONS", "GET"}
    Handler handler;
};

struct Mount {
    std::string path;  // e.g. "/tandril"
    std::vector<Endpoint> endpoints;
};

}  // namespace tandril
