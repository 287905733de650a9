#pragma once
// The percent placeholders of notification texts. Values are inserted as
// they are and never scanned again, so a file name that happens to contain
// "%(store)s" is shown literally.

#include <map>
#include <string>
#include <string_view>

namespace tandril::desktop {

// Fills each "%(name)s" with values[name]; "%%" is one percent sign. A
// placeholder without a value stays as written: a notification is not worth
// failing its sender.
std::string fill_named(std::string_view tmpl, const std::map<std::string, std::string>& values);

// Fills each "%s" with `value`; "%%" is one percent sign.
std::string fill_percent_s(std::string_view tmpl, std::string_view value);

}  // namespace tandril::desktop
