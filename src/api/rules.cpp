#include "api/rules.h"

#include <algorithm>
#include <exception>

namespace tandril::api {

std::string shown(const Json& value) {
    constexpr size_t LIMIT = 100;
    std::string text = compact_json(value);
    if (text.size() > LIMIT) {
        // Cut at a character boundary so the log entry stays valid UTF-8.
        size_t cut = LIMIT;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text = text.substr(0, cut) + "...";
    }
    return text;
}

namespace rules {

namespace {

Rule type_rule(bool (*test)(const Json&), const char* type_name) {
    return Rule([test, type_name](const Json& value, const CheckContext&) {
        if (!test(value)) throw ValidationError(shown(value) + " should be of type " + type_name);
        return value;
    });
}

std::string what_of(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an unknown error";
    }
}

std::string quoted(const std::string& name) {
    return "'" + name + "'";
}

}  // namespace

Rule text() {
    return type_rule([](const Json& v) { return v.is_string(); }, "text");
}

Rule integer() {
    // nlohmann keeps booleans and numbers with a fraction or an exponent
    // apart from integers already.
    return type_rule([](const Json& v) { return v.is_number_integer(); }, "integer");
}

Rule object() {
    return type_rule([](const Json& v) { return v.is_object(); }, "object");
}

Rule list_of(Rule element, std::optional<std::size_t> max_items) {
    return Rule(
        [element = std::move(element), max_items](const Json& value, const CheckContext& context) {
            if (!value.is_array()) throw ValidationError(shown(value) + " should be of type list");
            // The list is not shown: it may be a megabyte long.
            if (max_items && value.size() > *max_items)
                throw ValidationError("A list of " + std::to_string(value.size()) +
                                      " items should have at most " + std::to_string(*max_items));
            Json out = Json::array();
            for (const auto& item : value) out.push_back(element.check(item, context));
            return out;
        });
}

Rule constant(Json expected) {
    return Rule([expected = std::move(expected)](const Json& value, const CheckContext&) {
        if (value != expected)
            throw ValidationError(shown(expected) + " does not match " + shown(value));
        return value;
    });
}

Rule predicate(std::string name, std::function<bool(const Json&)> test) {
    return Rule(
        [name = std::move(name), test = std::move(test)](const Json& value, const CheckContext&) {
            bool passed = false;
            try {
                passed = test(value);
            } catch (...) {
                throw ValidationError(name + "(" + shown(value) + ") raised " +
                                      what_of(std::current_exception()));
            }
            if (!passed)
                throw ValidationError(name + "(" + shown(value) + ") should evaluate to true");
            return value;
        });
}

Rule transform(std::string name, std::function<Json(const Json&)> fn) {
    return Rule(
        [name = std::move(name), fn = std::move(fn)](const Json& value, const CheckContext&) {
            try {
                return fn(value);
            } catch (...) {
                throw ValidationError(name + "(" + shown(value) + ") raised " +
                                      what_of(std::current_exception()));
            }
        });
}

Rule all_of(std::vector<Rule> steps) {
    return Rule([steps = std::move(steps)](const Json& value, const CheckContext& context) {
        Json current = value;
        for (const auto& step : steps) current = step.check(current, context);
        return current;
    });
}

Rule use(std::shared_ptr<const Validator> validator) {
    return Rule([validator = std::move(validator)](const Json& value, const CheckContext& context) {
        try {
            return validator->validate(value, context);
        } catch (const ValidationError&) {
            throw;
        } catch (...) {
            throw ValidationError(validator->name() + ".validate(" + shown(value) + ") raised " +
                                  what_of(std::current_exception()));
        }
    });
}

Member required(std::string name, Rule rule) {
    return Member{std::move(name), std::move(rule), true, std::nullopt};
}

Member optional(std::string name, Rule rule, std::optional<Json> default_value) {
    return Member{std::move(name), std::move(rule), false, std::move(default_value)};
}

Rule map_of(std::vector<Member> members) {
    return Rule([members = std::move(members)](const Json& value, const CheckContext& context) {
        if (!value.is_object()) throw ValidationError(shown(value) + " should be of type object");
        // Objects last, arrival order otherwise.
        std::vector<Json::const_iterator> order;
        for (auto it = value.begin(); it != value.end(); ++it) order.push_back(it);
        std::stable_partition(order.begin(), order.end(),
                              [](const Json::const_iterator& it) { return !it->is_object(); });
        Json out = Json::object();
        std::vector<const Member*> seen;
        for (const auto& it : order) {
            auto member = std::find_if(members.begin(), members.end(),
                                       [&](const Member& m) { return m.name == it.key(); });
            if (member == members.end()) continue;
            try {
                out[it.key()] = member->rule.check(it.value(), context);
            } catch (const ValidationError& e) {
                throw ValidationError("Key " + quoted(it.key()) + " error:\n" + e.what());
            }
            seen.push_back(&*member);
        }
        std::vector<std::string> missing;
        for (const auto& m : members) {
            if (std::find(seen.begin(), seen.end(), &m) != seen.end()) continue;
            if (m.required) {
                missing.push_back(m.name);
            } else if (m.default_value) {
                out[m.name] = *m.default_value;
            }
        }
        if (!missing.empty()) {
            std::sort(missing.begin(), missing.end());
            std::string list;
            for (const auto& name : missing) list += (list.empty() ? "" : ", ") + quoted(name);
            throw ValidationError(
                std::string(missing.size() == 1 ? "Missing key: " : "Missing keys: ") + list);
        }
        return out;
    });
}

}  // namespace rules
}  // namespace tandril::api
