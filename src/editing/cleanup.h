#pragma once
// Settling the files under edit left by an earlier run (at start-up) or by
// this one (at quit): finished ones are removed, open or modified ones are
// kept and named, and the rest are left for the monitor to finish.

#include <filesystem>
#include <string>
#include <vector>

#include "editing/edit_services.h"

namespace tandril::editing {

// The base names of the local copies that are still open or modified. Runs
// on any thread on objects of its own; an error with one file is logged and
// the next one is taken.
std::vector<std::string> cleanup(EditServices& services);

// At start-up only, before any edit can start: removes the edit folders
// below `temp_folder` that no row names and that hold only what an edit
// start leaves when the agent ends before the file joins the store (a
// partial or whole download, the information file written after it). Any
// other folder without a row is left alone and logged.
void remove_abandoned_downloads(storage::Database& db, const std::filesystem::path& temp_folder);

}  // namespace tandril::editing
