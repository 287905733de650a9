/*
 * Decides whether a file is temporary in two stages: the base name first, then the platform's test
 * of the path itself. The name stage joins a shared pattern with a platform-specific one.
 */
#include "editing/temp_file_filter.h"

#include <optional>
#include <string>

#include "core/log/log.h"
#include "core/log/log_tag.h"
#include "editing/path_const.h"
#include "editing/pcre_pattern.h"
#include "editing/temporary_file.h"

namespace tandril {

namespace {
const PcrePattern& filtered_names() {
    // Built on first use and kept, so the pattern is compiled once; C++ makes this initialisation
    // thread-safe.
    static const PcrePattern pattern(path_const::RE_FILTERED_FILES_PATTERN, /*ignore_case=*/true);
    return pattern;
}
}  // namespace

bool is_filtered_name(std::string_view name) {
    return filtered_names().search(name);
}

bool is_temporary_name(std::string_view name) {
    return is_filtered_name(name) || platform::is_platform_temporary_name(name);
}

bool is_temporary_file(const std::filesystem::path& path, bool verbose) {
    std::optional<std::string> reason;
    // A name that matches settles the matter without touching the file system.
    if (is_temporary_name(path.filename().string()))
        reason = "Filename is filtered out";
    else
        reason = platform::temporary_file_reason(path);
    // `verbose` affects only the logging, not the answer.
    if (reason && verbose)
        log::info("Temporary file detected {path}, reason: {reason}", client_const::CTX_UTIL,
                  arg("path", path.string()), arg("reason", *reason));
    return reason.has_value();
}

}  // namespace tandril
