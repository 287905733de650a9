#pragma once
// The one-shot install marker ".done_installation" in the configuration
// folder. The installer creates it; the first start after an installation
// consumes it to show the start-up notice once.

namespace tandril {

// True when the marker exists as a regular file; the marker is then deleted
// (a failure to delete is ignored: the answer is still true). False when it
// is missing or something other than a file carries its name.
bool is_done_installation();

}  // namespace tandril
