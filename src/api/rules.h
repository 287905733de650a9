#pragma once
// The rule language of request bodies: a rule checks a JSON value and
// answers the value to pass on (maybe changed), or throws ValidationError.
//
//   map_of({required("user", all_of({text(), transform("strip", ...), use(Length())})),
//           optional("cookies", object())})
//
// A map rule takes a JSON object and answers a new one that holds only the
// members it names. Members whose values are objects are checked after the
// others, the rest in the order in which they arrived; the first failure
// ends the check with "Key '<name>' error:" and, on the next line, the inner
// message. Only when every present member has passed are missing required
// members reported, sorted by name: "Missing key: 'a'" or
// "Missing keys: 'a', 'b'". Optional members with a default get it when
// they are missing.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/validator.h"

namespace tandril::api {

class Rule {
  public:
    using Fn = std::function<Json(const Json& value, const CheckContext& context)>;
    explicit Rule(Fn fn) : fn_(std::move(fn)) {}
    // Throws ValidationError.
    Json check(const Json& value, const CheckContext& context = {}) const {
        return fn_(value, context);
    }

  private:
    Fn fn_;
};

namespace rules {

// Type rules. Booleans are not integers; a number written with a fraction
// or an exponent is not one either.
Rule text();
Rule integer();
Rule object();
// A JSON array whose every element passes `element`; answers the array of
// the results. An empty array passes. With `max_items`, a longer array
// fails before any element is checked.
Rule list_of(Rule element, std::optional<std::size_t> max_items = std::nullopt);
// The value must equal `expected`.
Rule constant(Json expected);
// Passes when `test` answers true; the value is not changed. `name` is
// what the failure message calls the test.
Rule predicate(std::string name, std::function<bool(const Json&)> test);
// The value is replaced by `fn`'s result; an exception from `fn` fails the
// check with a message that names it.
Rule transform(std::string name, std::function<Json(const Json&)> fn);
// The rules in order, each given the result of the one before.
Rule all_of(std::vector<Rule> steps);
// A validator object as a rule.
Rule use(std::shared_ptr<const Validator> validator);
template <typename V>
Rule use(V validator) {
    return use(std::shared_ptr<const Validator>(std::make_shared<const V>(std::move(validator))));
}

struct Member {
    std::string name;
    Rule rule;
    bool required = true;
    std::optional<Json> default_value;  // put in place of a missing optional member
};
Member required(std::string name, Rule rule);
Member optional(std::string name, Rule rule, std::optional<Json> default_value = std::nullopt);
// Members the table doesn't name are dropped.
Rule map_of(std::vector<Member> members);

}  // namespace rules
}  // namespace tandril::api
