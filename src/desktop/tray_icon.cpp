/*
 * Passes Start and End notes to the variant's own show_popup, without percent or failed.
 */
#include "desktop/tray_icon.h"

namespace tandril::desktop {

void TrayIcon::show_progress(const ProgressNote& note) {
    if (note.phase == ProgressNote::Phase::Update) return;
    show_popup(note.title, note.message);
}

}  // namespace tandril::desktop
