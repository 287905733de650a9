#pragma once
// Notification commands, kinds and texts. Texts name their values with
// "%(name)s" placeholders (filled by send_message) or take the application
// name in "%s".

#include <string_view>

namespace tandril::notify_const {

// Commands of queued items, and their names.
inline constexpr int CMD_MESSAGE = 1;
inline constexpr const char* CMD_MESSAGE_NAME = "Message";
inline constexpr int CMD_APP_STARTED = 3;
inline constexpr const char* CMD_APP_STARTED_NAME = "App Started";

// Keys of an item's data.
inline constexpr const char* CMD_MESSAGE_TITLE = "title";
inline constexpr const char* CMD_MESSAGE_MSG = "message";

// Notification kinds. The numbers are the design's; a number of no kind is
// logged as "Invalid status code".
enum class NoticeKind {
    Downloading = 1,
    Uploading = 3,
    Uploaded = 4,
    UploadFailed = 5,
    DownloadFailed = 6,
    MovingToDesktop = 9,
    UploadFailedOffline = 10,
    NoKeyring = 11,
};

struct MessageTexts {
    const char* title;
    const char* text;
};

inline constexpr MessageTexts MSG_DOWNLOADING{"Downloading from %(store)s",
                                              "File is being downloaded."};
inline constexpr MessageTexts MSG_UPLOADING{"Saving to %(store)s",
                                            "%(filename)s is being saved to %(store)s."};
inline constexpr MessageTexts MSG_UPLOADED{
    "Saved to %(store)s", "%(filename)s has been saved successfully to %(store)s."};
inline constexpr MessageTexts MSG_UPLOAD_FAILED{"Saving Failed",
                                                "Failed to save file %(filename)s to %(store)s."};
inline constexpr MessageTexts MSG_DOWNLOAD_FAILED{
    "Opening Failed", "Failed to open file %(filename)s from %(store)s."};
inline constexpr MessageTexts MSG_MOVING_TO_DESKTOP{
    "%(subtitle)s",
    "It has been moved to your Desktop. Please review and upload via %(cfs_url)s if needed."};
inline constexpr MessageTexts MSG_UPLOAD_FAILED_OFFLINE{
    "No internet connection",
    "%(filename)s could not be saved to Brolda. Your changes will be uploaded when you are back "
    "online."};
inline constexpr MessageTexts MSG_NO_KEYRING{
    "No keyring found",
    "Your sign-in key is kept in a private file in your home folder, as no keyring is running. "
    "It moves into the keyring once one is there."};

// The texts of a kind, or nullptr for a number of no kind.
constexpr const MessageTexts* message_texts(NoticeKind kind) {
    switch (kind) {
        case NoticeKind::Downloading:
            return &MSG_DOWNLOADING;
        case NoticeKind::Uploading:
            return &MSG_UPLOADING;
        case NoticeKind::Uploaded:
            return &MSG_UPLOADED;
        case NoticeKind::UploadFailed:
            return &MSG_UPLOAD_FAILED;
        case NoticeKind::DownloadFailed:
            return &MSG_DOWNLOAD_FAILED;
        case NoticeKind::MovingToDesktop:
            return &MSG_MOVING_TO_DESKTOP;
        case NoticeKind::UploadFailedOffline:
            return &MSG_UPLOAD_FAILED_OFFLINE;
        case NoticeKind::NoKeyring:
            return &MSG_NO_KEYRING;
    }
    return nullptr;
}

// The start-up notice, queued as CMD_APP_STARTED with both "%s" unfilled.
inline constexpr MessageTexts MSG_APP_STARTED{"%s started", "%s has started successfully."};

// A long transfer's notification: the title while it runs and at its end
// (done or failed); the text names the file, the share done and the sizes.
struct ProgressTexts {
    const char* running;
    const char* done;
    const char* failed;
};
inline constexpr ProgressTexts PROGRESS_DOWNLOAD{
    "Downloading %(filename)s", "Downloaded %(filename)s", "Download of %(filename)s failed"};
inline constexpr ProgressTexts PROGRESS_UPLOAD{"Saving %(filename)s", "Saved %(filename)s",
                                               "Saving %(filename)s failed"};
// "report.odt — 42 % (3.1/7.4 MB)"; without a known size "report.odt — 3.1 MB".
inline constexpr const char* PROGRESS_TEXT =
    "%(filename)s \u2014 %(percent)s %% (%(done)s/%(total)s)";
inline constexpr const char* PROGRESS_TEXT_NO_TOTAL = "%(filename)s \u2014 %(done)s";
// At the end: "report.odt — 7.4 MB", or where a failed transfer stopped.
inline constexpr const char* PROGRESS_DONE_TEXT = "%(filename)s \u2014 %(total)s";
inline constexpr const char* PROGRESS_FAILED_TEXT =
    "%(filename)s \u2014 stopped at %(percent)s %% (%(done)s/%(total)s)";
inline constexpr const char* PROGRESS_FAILED_TEXT_NO_TOTAL =
    "%(filename)s \u2014 stopped at %(done)s";

// Shown when the caller names no store.
inline constexpr const char* DEFAULT_STORE = "Brolda";

// The tray's quit question: the title takes the application name, the text
// the names of the files still open, one per line.
inline constexpr MessageTexts ALERT_FILES_OPEN{
    "%s Alert",
    "Following files are currently open and will not be saved to Brolda. \n\n%s\n\n Do you "
    "really want to Quit?"};
inline constexpr const char* ALERT_NO_OPEN_FILES = "Do you really want to Quit?";

}  // namespace tandril::notify_const
