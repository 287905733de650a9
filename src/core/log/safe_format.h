#pragma once
// The brace template language of log messages: "{}", "{0}", "{name}", the
// conversion "!r", and "{{" / "}}" for literal braces. Formatting never
// throws: a template that cannot be filled comes back unformatted with
// ": unable to format: " and the reason appended.

#include <string>
#include <string_view>
#include <vector>

#include "core/log/format_value.h"

namespace tandril {

std::string safe_format(std::string_view tmpl, const std::vector<FormatValue>& positional,
                        const std::vector<NamedValue>& named = {});

}  // namespace tandril
