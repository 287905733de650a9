#pragma once
// Raised by a processing run when the file is finished (deleted, given up or
// missing for good): the monitor drops it from the database and the loop.
// Outside the HTTP client's family on purpose, so that the connection
// handlers never catch it.

#include <stdexcept>
#include <string>

namespace tandril::editing {

class DiscardFileException : public std::runtime_error {
  public:
    explicit DiscardFileException(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace tandril::editing
