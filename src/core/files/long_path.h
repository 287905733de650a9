#pragma once
// Paths longer than the old Windows limit of 260 characters.

#include <filesystem>

namespace tandril {

// Windows: "\\?\" before a path that lacks it (long paths); elsewhere `path`.
std::filesystem::path force_unc(const std::filesystem::path& path);

}  // namespace tandril
