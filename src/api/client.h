#pragma once
// The endpoints object of the local web API, mounted at "/tandril".

#include "engine/mount.h"

namespace tandril::api {

class Client {
  public:
    Client() = default;
    // The endpoints with their methods, for the listener.
    Mount mount();

    void version(const httplib::Request& req, httplib::Response& res);
};

}  // namespace tandril::api
