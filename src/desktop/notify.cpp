/*
 * Turns notification requests into queued items and shows them through the tray. send_message()
 * fills the texts of a kind and passes them to put(), which pushes onto the process-wide queue;
 * each tick of Notify pops at most one item, logs it and shows it. A Notify built on another queue
 * does not see what put() queues. Ordinary messages arrive fully filled, while start-up notices
 * get the application name only when shown.
 */
#include "desktop/notify.h"

#include "core/log/format_value.h"
#include "core/log/log.h"
#include "desktop/app_name.h"
#include "desktop/log_tag.h"
#include "desktop/notify_const.h"
#include "desktop/percent_format.h"

namespace tandril::desktop {

namespace nc = notify_const;
using client_const::APP_NAME;
using client_const::CTX_NOTIFY;

namespace {

// Readable form of an item's data for the log: {'message': '...', 'title': '...'}.
std::string describe(const NotifyData& data) {
    std::string out = "{";
    for (const auto& [key, value] : data) {
        // A size above 1 means an entry already follows the opening brace, so the first entry gets
        // no comma.
        if (out.size() > 1) out += ", ";
        out += FormatValue(key).repr() + ": " + FormatValue(value).repr();
    }
    return out + "}";
}

// The pointer refers into `data` and is valid only while that map lives unchanged; nullptr means
// the key is absent.
const std::string* find(const NotifyData& data, const char* key) {
    auto it = data.find(key);
    return it == data.end() ? nullptr : &it->second;
}

}  // namespace

void put(int command, NotifyData data) {
    if (command != nc::CMD_MESSAGE && command != nc::CMD_APP_STARTED) {
        log::warn("Invalid command: {}", CTX_NOTIFY, command);
        return;
    }
    notify_queue().push(NotifyItem{command, std::move(data)});
}

void send_message(nc::NoticeKind kind, const std::string& filename, const std::string& store,
                  const std::string& subtitle, const NotifyData& extra) {
    const nc::MessageTexts* texts = nc::message_texts(kind);
    if (!texts) {
        log::error("Invalid status code: {}, {!r}", CTX_NOTIFY, static_cast<int>(kind), filename);
        return;
    }
    NotifyData values = extra;
    values["filename"] = filename;
    values["store"] = store.empty() ? nc::DEFAULT_STORE : store;
    values["subtitle"] = subtitle;
    std::string message = fill_named(texts->text, values);
    std::string title = fill_named(texts->title, values);
    put(nc::CMD_MESSAGE,
        {{nc::CMD_MESSAGE_TITLE, std::move(title)}, {nc::CMD_MESSAGE_MSG, std::move(message)}});
}

Notify::Notify(Bus& bus, TrayIcon& tray, NotifyQueue& queue)
    : TaskHandler(bus), tray_(tray), queue_(queue) {}

void Notify::show_popup(const std::string& title, const std::string& message) {
    tray_.show_popup(title, message);
}

void Notify::show_next() {
    std::optional<NotifyItem> item = queue_.pop(TIMEOUT);
    // A wait that ran out is a normal idle tick, so nothing is logged.
    if (!item) return;
    log::info("cmd: {0}, data: {1}", CTX_NOTIFY, item->command, describe(item->data));
    show(*item);
}

void Notify::show(const NotifyItem& item) {
    // Repeats the check in put(), because an item pushed straight onto the queue has not passed
    // it.
    if (item.command != nc::CMD_MESSAGE && item.command != nc::CMD_APP_STARTED) {
        log::warn("Invalid command: {}", CTX_NOTIFY, item.command);
        return;
    }
    const std::string* message = find(item.data, nc::CMD_MESSAGE_MSG);
    if (!message) {
        log::error("Message not specified for command: {}", CTX_NOTIFY, item.command);
        return;
    }
    const std::string* title = find(item.data, nc::CMD_MESSAGE_TITLE);
    // A missing title falls back to the application name, whereas a missing message drops the
    // item.
    std::string shown_title = title ? *title : APP_NAME;
    if (item.command == nc::CMD_APP_STARTED) {
        // Only start-up texts are filled here: a file name containing "%s" in an ordinary message
        // must stay as it is.
        show_popup(fill_percent_s(shown_title, APP_NAME), fill_percent_s(*message, APP_NAME));
    } else {
        show_popup(shown_title, *message);
    }
}

}  // namespace tandril::desktop
