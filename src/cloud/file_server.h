#pragma once
// The file server in the edit engine's terms: what became of a download, an
// upload, a lock or an unlock. The statuses, headers and JSON members that
// carry these answers are read here in cloud/ and nowhere else
// (cfs_answers.cpp), so that a change of the server's protocol stays in one
// folder and the editing policies can be tried against a stand-in server.
//
// A transport failure still raises http::ConnectionError (the monitor takes
// the agent offline on it), and a failure of another kind (a body that is
// not JSON where JSON is due, a local file that cannot be read) raises too.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tandril::cloud {

// The server's answer as log lines show it, and nothing else reads: its
// status and its headers with the credentials masked.
struct ReplyForLog {
    long status = 0;
    std::string headers;
};

struct DownloadAnswer {
    enum class Outcome {
        Done,          // the file is at the local path
        Unauthorised,  // the access token is missing or no longer valid
        NotFound,      // no such file on the server
        Failed,        // any other answer; the local path holds its body
    };
    Outcome outcome = Outcome::Failed;
    ReplyForLog reply;
    // Done: the local file's checksum, taken as its bytes arrived.
    std::optional<std::string> checksum;
};

struct UploadAnswer {
    enum class Outcome {
        Done,          // the server keeps the new version
        Unauthorised,  // the access token is missing or no longer valid
        Forbidden,     // refused, without a reason the agent knows
        Prohibited,    // refused: the user may not save this file
        Failed,        // any other answer
    };
    Outcome outcome = Outcome::Failed;
    ReplyForLog reply;
};

struct LockAnswer {
    enum class Outcome {
        Granted,        // the lock is this device's; `token` renews and releases it
        HeldElsewhere,  // someone else holds it, or this user on another device
        Refused,        // any other answer
    };
    Outcome outcome = Outcome::Refused;
    // Granted: the server's lock token, "" when it sent none.
    std::string token;
    // HeldElsewhere: whether the server says that this user may still edit
    // the file; nothing when its answer to that question was unreadable.
    std::optional<bool> user_may_lock;
    ReplyForLog reply;
};

struct UnlockAnswer {
    enum class Outcome {
        Released,  // no lock of this device stands any more (or none stood)
        Refused,   // any other answer
    };
    Outcome outcome = Outcome::Refused;
    ReplyForLog reply;
};

// What the edit engine asks of one (user, file server) pair. Brolda is the
// real one; tests put an in-process stand-in in its place.
class FileServer {
  public:
    virtual ~FileServer() = default;

    // The server's base URL, as the web page gave it.
    virtual const std::string& cfs_url() const = 0;
    // The device identity of the pair, absent before the user row exists.
    virtual const std::optional<std::string>& uuid() const = 0;
    // Whether the server answers its online check. Never raises.
    virtual bool is_online() = 0;

    // Sends the bytes of `local_path` as the new version of `cfs_path`;
    // std::system_error when the local file cannot be opened.
    virtual UploadAnswer upload(std::string_view cfs_path,
                                const std::filesystem::path& local_path) = 0;
    // Takes or renews the edit lock; `lock_token` is "" for a first lock.
    // When someone else holds it, asks whether this user may edit it all
    // the same.
    virtual LockAnswer lock(std::string_view cfs_path, std::string_view lock_token) = 0;
    virtual UnlockAnswer unlock(std::string_view cfs_path, std::string_view lock_token) = 0;
};

}  // namespace tandril::cloud
