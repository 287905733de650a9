#include "editing/temporary_file.h"

namespace tandril::platform {

// macOS applications' leftovers are all in the filtered-name pattern.
bool is_platform_temporary_name(std::string_view) {
    return false;
}

}  // namespace tandril::platform
