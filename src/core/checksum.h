#pragma once
// Message digests of whole files, streamed.

#include <filesystem>
#include <string>

namespace tandril {

// Lower-case hex MD5 of the file's bytes; empty when the file is missing or
// unreadable.
std::string md5_file(const std::filesystem::path& path);

}  // namespace tandril
