#pragma once
// Starting the edit of a server file, as the web page asks for it: refuse a
// file already under edit here, make sure the user's device has an access
// token, download the file into a fresh edit folder, write the information
// file beside it, hand it to the file store and open it in its application.
//
// The edit folder belongs to the edit only once the file store holds the
// file: on every other way out (an answer of the server, an error, an
// exception) it is removed again, so a failed start leaves nothing behind.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "desktop/open_file.h"

namespace tandril::storage {
class Keystore;
}

namespace tandril::editing {

struct EditServices;
class TandrilFileStore;

// What the page asked for, as its checked request says it.
struct EditRequest {
    std::string cfs_url;
    std::string cfs_path;  // the file's path on the server
    std::string user;
    std::string cookies = "{}";  // the page's cookies for the server, a JSON object
};

// The results of a start.
struct EditStarted {
    std::uint32_t token;  // the file's token for the page's status polls
};
// The file is under edit here already.
struct EditBusy {};
// The user must authorise the device first.
struct TokenNeeded {
    enum class Reason {
        Missing,  // the keystore holds no usable token for the device
        Invalid,  // the server refused the token it holds
    };
    Reason reason;
    std::string device_id;
};
struct FileNotFoundOnServer {};
// The download failed; `status` is the server's own error status (400-599)
// when it answered with one.
struct ServerFailed {
    std::optional<int> status;
};

using EditStartResult =
    std::variant<EditStarted, EditBusy, TokenNeeded, FileNotFoundOnServer, ServerFailed>;

struct EditStartServices {
    EditServices& edit;
    TandrilFileStore& store;
    storage::Keystore& keystore;
    // Where edit folders are made.
    std::function<std::filesystem::path()> temp_folder;
    desktop::FileOpener open_file;
};

// The name of an edit's local copy: the last element of its checked server
// path. The path rule of the web API leaves no "/", "\\", ":", control
// character, "." or ".." element in it, so the name stays inside its edit
// folder.
std::string local_file_name(const std::string& cfs_path);

// Starts the edit of `request`'s file. An application that cannot be
// started does not stop the edit (the file stays under edit, and the user
// is told). Errors of the database or of the edit folder raise.
EditStartResult start_edit(const EditStartServices& services, const EditRequest& request);

}  // namespace tandril::editing
