#pragma once
// Settling the files under edit left by an earlier run (at start-up) or by
// this one (at quit): finished ones are removed, open or modified ones are
// kept and named, and the rest are left for the monitor to finish.

#include <string>
#include <vector>

#include "editing/edit_services.h"

namespace tandril::editing {

// The base names of the local copies that are still open or modified. Runs
// on any thread on objects of its own; an error with one file is logged and
// the next one is taken.
std::vector<std::string> cleanup(EditServices& services);

}  // namespace tandril::editing
