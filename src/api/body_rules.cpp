/*
 * Builds the checks for a request's origin and JSON bodies by nesting small rules. Where a value
 * passes through several, text() comes first, because the later steps read the value as a string.
 */
#include "api/body_rules.h"

#include "api/api_const.h"
#include "core/text/utf8_text.h"
#include "storage/store_type.h"

namespace tandril::api {

using namespace rules;

Rule origin_rule(DomainCheck check) {
    return all_of({text(), use(Url("https")),
                   use(BroldaDomain(std::move(check), std::nullopt, /*fetch=*/true))});
}

Rule status_body_rule() {
    return map_of({required("tokens", list_of(integer(), api_const::MAX_STATUS_TOKENS))});
}

Rule edit_body_rule(DomainCheck check) {
    // Blanks as Python's str.strip() knows them.
    auto strip = [](const Json& v) { return Json(utf8::strip(v.get<std::string>())); };
    // Only ASCII letters change case: the one accepted value is ASCII.
    auto upper = [](const Json& v) {
        std::string s = v.get<std::string>();
        for (char& c : s)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return Json(s);
    };
    // Order matters within each member. "user" is trimmed before Length(), so "  ann " counts as 3
    // characters, and "type" is upper-cased before constant(), so "cfs" is accepted as "CFS".
    return map_of({
        required("cfs_url", all_of({text(), use(Url("https")),
                                    use(BroldaDomain(std::move(check), /*cau=*/false,
                                                     /*fetch=*/false))})),
        required("fs_path", all_of({text(), use(Length()), use(Path()), use(FileExtension())})),
        required("user", all_of({text(), transform("strip", strip), use(Length())})),
        required("type", all_of({text(), transform("upper", upper),
                                 constant(client_const::STORE_TYPE_CFS)})),
        optional("cookies", object()),
    });
}

}  // namespace tandril::api
