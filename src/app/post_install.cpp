/*
 * Writes the version and platform entries to the log, then hands over the start-up notice if this
 * start follows an installation. The agent's constructor calls it last, when the tray and
 * notification objects exist and the engine has not yet started.
 */
#include "app/post_install.h"

#include <httplib.h>
#include <sqlite3.h>

#include "core/config/install_marker.h"
#include "core/config/version.h"
#include "core/log/log.h"
#include "core/os/os_info.h"
#include "desktop/notify.h"
#include "desktop/notify_const.h"
#include "engine/log_tag.h"

namespace tandril::app {

void post_install(bool install_done) {
    using client_const::CTX_CLIENT;
    log::info("{}", CTX_CLIENT, "==> Starting Tandril " + meta::get_version_display());
    log::info("{}", CTX_CLIENT,
              std::string("    Server Version: cpp-httplib ") + CPPHTTPLIB_VERSION);
    // The first version is that of the header compiled against, the second that of the library in
    // use at run time; the two can differ when SQLite is linked dynamically.
    log::info("{}", CTX_CLIENT,
              std::string("    DB Version: SQLite C API ") + SQLITE_VERSION + ", " +
                  sqlite3_libversion());
    log::info("{}", CTX_CLIENT, "    Uname: " + platform::uname_text());
    log::info("{}", CTX_CLIENT, "    Platform: " + platform::platform_text());

    // With the flag the marker is left alone, so the next start shows the
    // notice once more and removes it.
    if (install_done || is_done_installation()) {
        desktop::put(notify_const::CMD_APP_STARTED,
                     {{notify_const::CMD_MESSAGE_TITLE, notify_const::MSG_APP_STARTED.title},
                      {notify_const::CMD_MESSAGE_MSG, notify_const::MSG_APP_STARTED.text}});
    }
}

}  // namespace tandril::app
