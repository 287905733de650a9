#pragma once
// The three values of a file under edit that its fsfile row keeps as text:
// its status, the refresh flag for the web page, and the lock it holds on
// the server. The agent works with these types; the texts (db_const.h) are
// what the database, the web page's status poll and the server see, and
// they are made and read here alone.

#include <string>
#include <string_view>

namespace tandril::storage {

// Where a file stands in its edit cycle (the transitions are the edit
// engine's). Every value has one text, Default the empty one.
enum class FileStatus {
    Default,              // "": added without a status
    Downloaded,           // "downloaded": opened, no lock taken, nothing uploaded
    Uploaded,             // "uploaded": a change uploaded, no lock taken
    Locked,               // "locked": locked on the server, nothing uploaded yet
    LockedAndUploaded,    // "locked+uploaded"
    Unlocked,             // "unlocked": lock released, nothing uploaded
    UnlockedAndUploaded,  // "unlocked+uploaded"
    PendingDelete,        // "pending_delete": the local copy is to be removed
};

const char* status_text(FileStatus status);
// A text that names no status (written by something else) reads as Default.
FileStatus status_from_text(std::string_view text);

// Whether the web page should refresh its view of the file.
enum class RefreshFlag {
    None,         // "": nothing to tell
    Required,     // "required": a lock, unlock or upload changed the file on the server
    NotRequired,  // "not_required": a value the agent reads but never writes
};

const char* refresh_text(RefreshFlag flag);
// Any other non-empty text holds the deletion back like "not_required".
RefreshFlag refresh_from_text(std::string_view text);

// What the file holds of the server's edit lock.
enum class LockState {
    None,     // no lock held
    Token,    // the server's lock token (which may be empty)
    Assumed,  // held without a token of its own: by this user on another
              // device, or at a store that gives no tokens
};

struct HeldLock {
    LockState state = LockState::None;
    std::string token;  // Token: the server's token

    static HeldLock none() { return {}; }
    static HeldLock assumed() { return {LockState::Assumed, {}}; }
    static HeldLock server_token(std::string token) { return {LockState::Token, std::move(token)}; }

    // The text stored and sent back to the server with the next lock or
    // unlock: "", the token, or "DUMMY_TOKEN".
    std::string text() const;
    static HeldLock from_text(std::string_view text);

    bool operator==(const HeldLock&) const = default;
};

}  // namespace tandril::storage
