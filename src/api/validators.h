#pragma once
// The program's validators of request texts. Each answers the value
// unchanged or throws ValidationError with the message shown beside it; a
// value that is not JSON text is an ordinary error (std::invalid_argument),
// which the rule using the validator reports by the validator's name.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "api/validator.h"

namespace tandril::api {

// "Should have length between <minimum> and <maximum>" (an unbounded
// maximum reads inf). Length counts characters (code points), not bytes.
class Length : public Validator {
  public:
    explicit Length(std::size_t minimum = 1, std::optional<std::size_t> maximum = std::nullopt);
    std::string name() const override { return "Length"; }
    Json validate(const Json& value, const CheckContext& context) const override;

  private:
    std::size_t minimum_;
    std::optional<std::size_t> maximum_;
};

// A scheme, "://", a host and an optional ":<digits>" port, and nothing
// after it (RE_URL_PATTERN): "Should be an URL". With a scheme given, the
// text's scheme must equal it without regard to case: "Should be <scheme>
// scheme".
class Url : public Validator {
  public:
    explicit Url(std::optional<std::string> scheme = std::nullopt);
    std::string name() const override { return "Url"; }
    Json validate(const Json& value, const CheckContext& context) const override;

  private:
    std::optional<std::string> scheme_;
};

// No shape a local file name can't hold (RE_INVALID_PATH_PATTERN):
// "Should not contain characters forbidden for path".
class Path : public Validator {
  public:
    std::string name() const override { return "Path"; }
    Json validate(const Json& value, const CheckContext& context) const override;
};

// No blocked file type at the end (RE_INVALID_EXTENSION_PATTERN), compared
// with invisible format characters (U+200B to U+200F, U+2060, U+FEFF and
// the rest of Unicode's Cf) left out: "Should not have a <ending>
// extension", the ending as sent (".EXE") less those characters.
class FileExtension : public Validator {
  public:
    std::string name() const override { return "FileExtension"; }
    Json validate(const Json& value, const CheckContext& context) const override;
};

// The domain check of the signature plug-in, handed in by whoever builds the
// rules (start-up passes the plug-in's validate). Called as
//   check(origin, name, cau, fetch)
//   origin  the request's "Origin" header, or absent when it has none
//   name    the URL being checked (an origin, or an edit's "cfs_url")
//   cau     true: `name`'s host must be the statement's "accessUrl"; false:
//           its "url"; absent: either will do
//   fetch   true: an origin with no valid cached statement may be fetched
//           and cached; false: only the cache is consulted
// and answers true only when the statement cached for `origin` (for `name`
// when origin is absent), verified and unexpired, names `name`'s host. It
// answers false for every failure, within about ten seconds, and throws only
// when it can't answer at all (after shutdown), which fails the check with
// a message that names the error.
using DomainCheck =
    std::function<bool(const std::optional<std::string>& origin, const std::string& name,
                       std::optional<bool> cau, bool fetch)>;

// "Should be a legitimate Brolda domain" unless the domain check answers yes.
class BroldaDomain : public Validator {
  public:
    explicit BroldaDomain(DomainCheck check, std::optional<bool> cau = std::nullopt,
                          bool fetch = true);
    std::string name() const override { return "BroldaDomain"; }
    Json validate(const Json& value, const CheckContext& context) const override;

  private:
    DomainCheck check_;
    std::optional<bool> cau_;
    bool fetch_;
};

}  // namespace tandril::api
