#pragma once
// Where the running program's file is: the installer puts files beside it.

#include <filesystem>

namespace tandril {

// The folder of the running executable; the current folder when the system
// cannot tell.
std::filesystem::path program_folder();

}  // namespace tandril
