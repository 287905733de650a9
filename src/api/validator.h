#pragma once
// What every check of a request value shares: the failure it raises, the
// request facts a check may need, and the interface of a validator object.

#include <optional>
#include <stdexcept>
#include <string>

#include "core/text/json_text.h"

namespace tandril::api {

// A value that breaks its rule. The message may span several lines: a
// member's failure names the member on the first line and carries the inner
// message below it.
class ValidationError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What a check may know about the request besides the value: the request's
// "Origin" header (absent when the request has none).
struct CheckContext {
    std::optional<std::string> origin;
};

// A validator object: answers the value unchanged, or throws ValidationError.
// Any other exception is turned into a ValidationError that names it by the
// rule that uses the validator.
class Validator {
  public:
    virtual ~Validator() = default;
    // The class name, as failure messages show it ("Length").
    virtual std::string name() const = 0;
    virtual Json validate(const Json& value, const CheckContext& context) const = 0;
};

// A short rendering of a value for failure messages: JSON text, cut after
// 100 characters so that a large body does not fill the log.
std::string shown(const Json& value);

}  // namespace tandril::api
