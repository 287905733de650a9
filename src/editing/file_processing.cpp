// One processing run of a file under edit: upload a saved change, take and
// renew the server lock while an application holds the file, release it when
// the application lets go, hand finished files to the delete policy, and back
// off when the server keeps failing. A ConnectionError from any server call
// is never handled here: it ends the run so the monitor can go offline.

#include <optional>
#include <system_error>

#include "cloud/file_server.h"
#include "cloud/http_client/exceptions.h"
#include "cloud/log_tag.h"
#include "core/files/checksum.h"
#include "core/files/file_stat.h"
#include "core/files/file_stream.h"
#include "core/log/log.h"
#include "desktop/notify_const.h"
#include "editing/edit_cycle_const.h"
#include "editing/log_tag.h"
#include "editing/path_const.h"
#include "editing/tandril_file.h"
#include "storage/store_type.h"

namespace tandril::editing {

namespace fs = std::filesystem;
using namespace client_const;

namespace {
// How far behind the agent's clock the file system may stamp a write, in
// seconds (a coarse kernel tick is a few milliseconds).
constexpr double MTIME_STAMP_MARGIN = 0.1;
// A modification time more than this many seconds ahead of the clock is not
// waited for.
constexpr double MTIME_FUTURE_LIMIT = 60;
}  // namespace

RunOutcome TandrilFile::process_file() {
    ++processing_counter_;
    if (local_file_status_.is_deleted()) return missing_file_policy();

    upload_file_policy();
    if (!retain_lock_policy()) release_lock_policy();

    if (delete_local_file_policy()) return RunOutcome::Finished;
    preserve_unexpected_files_policy();
    return back_off_policy();
}

RunOutcome TandrilFile::missing_file_policy() {
    if (!local_file_status_.should_cleanup()) return RunOutcome::Keep;
    log::info("Cleanup file {!r} {} - missing for 60 sec", CTX_PROC, cfs_path_, local_user_id_);
    // Other files of the edit folder that cannot reach the Desktop keep the
    // row, so that the next run tries again.
    return process_delete(true) ? RunOutcome::GaveUp : RunOutcome::Keep;
}

RunOutcome TandrilFile::back_off_policy() {
    if (push_success_) {
        push_retry_.reset();
        return RunOutcome::Keep;
    }
    push_retry_.delay();
    if (!push_retry_ && is_open_for_edit()) {
        // Giving up would take the file from under the application, and its
        // next save would have nowhere to go: keep it, with what the server
        // has not got on the Desktop, and try again at the longest wait.
        keep_under_open_application();
        return RunOutcome::Keep;
    }
    if (!push_retry_) {
        log::error("Max retries reached, giving up for file : {0}", CTX_API_CFS, cfs_path_);
        // When the work could not be moved to the Desktop, forgetting the row
        // would leave it in the edit folder with nobody looking: it stays
        // under edit, and the next failed upload gives up again.
        return give_up_processing() ? RunOutcome::GaveUp : RunOutcome::Keep;
    }
    log::info("Retry after {0} seconds: {1}", CTX_API_CFS, push_retry_.sleep(),
              brolda_obj_ ? brolda_obj_->cfs_url() : std::string());
    log::warn("Retry no. {0}", CTX_API_CFS, push_retry_.attempt());
    return RunOutcome::Keep;
}

// --- upload ---

void TandrilFile::upload_file_policy() {
    if (!is_modified()) return;
    const std::int64_t observed = local_file_status_.mtime();
    if (!is_past_second(observed)) {
        log::debug("{0} was written in this second - copying it next run", CTX_PROC, local_path_);
        return;
    }
    const fs::path copy = fs::path(local_path_).parent_path() / path_const::UPLOAD_COPY_FILENAME;
    const std::optional<std::string> copy_checksum = make_upload_copy(copy);
    if (!copy_checksum) return;  // saved empty, unreadable or still changing: next run
    if (*copy_checksum != checksum_) {
        services_.reached("upload:copied");
        try {
            process_push(copy, observed, *copy_checksum);
        } catch (...) {
            silent_remove(copy);
            throw;
        }
        silent_remove(copy);
        return;
    }
    mtime_ = observed;
    silent_remove(copy);
    log::info("{0} mtime updated to: {1} without content change", CTX_PROC, local_path_, mtime_);
}

bool TandrilFile::is_past_second(std::int64_t file_mtime) const {
    // Modification times are whole seconds, so a write later in the second
    // of `file_mtime` would leave the time as it is: a copy taken within
    // that second could miss the rest of a save for good. Once the clock is
    // past it, every later write shows as another time. The margin covers a
    // file system clock that trails by a tick.
    const double now = services_.clock.wall();
    const auto second = static_cast<double>(file_mtime);
    if (now >= second + 1 + MTIME_STAMP_MARGIN) return true;
    // A time far ahead of the clock was set by a program, not stamped by a
    // write; waiting for the clock to reach it would keep the save from the
    // server for as long. A later save within that very second is still
    // found by the content check before the local copy is removed.
    return second > now + MTIME_FUTURE_LIMIT;
}

std::optional<std::string> TandrilFile::make_upload_copy(const fs::path& copy) {
    services_.reached("upload:copying");
    std::string digest;
    try {
        InputFileStream source(local_path_);
        if (!source.is_open())
            throw std::system_error(errno, std::generic_category(), "open " + local_path_);
        OutputFileStream target(copy);
        if (!target.is_open())
            throw std::system_error(errno, std::generic_category(), "open " + copy.string());
        source.exceptions(std::ios::badbit);
        target.exceptions(std::ios::badbit | std::ios::failbit);
        digest = copy_with_digest(source, target);
        target.close();
    } catch (const std::exception& e) {
        log::warn("Cannot create upload copy for {path}: {ex}", CTX_PROC, arg("path", local_path_),
                  arg("ex", std::string(e.what())));
        silent_remove(copy);
        return std::nullopt;
    }
    // An application that rewrote the file while it was read leaves a copy
    // that is part old, part new; its write moves the time (the second of
    // the observation is over) or the size.
    std::optional<FileStat> after;
    try {
        after = sanitized_stat(local_path_);
    } catch (const std::system_error&) {
    }
    if (!after || after->mtime != local_file_status_.mtime() ||
        after->size != local_file_status_.size()) {
        log::info("{0} changed while it was copied - trying again next run", CTX_PROC, local_path_);
        silent_remove(copy);
        return std::nullopt;
    }
    // Empty is judged by what was read, not by the observation: a truncate
    // between the two must not send an empty file.
    std::error_code ec;
    if (fs::file_size(copy, ec) == 0 || ec) {
        silent_remove(copy);
        return std::nullopt;
    }
    return digest;
}

void TandrilFile::process_push(const fs::path& copy, std::int64_t observed_mtime,
                               const std::string& new_checksum) {
    log::info("process_push: {!r}, {!r}", CTX_PROC, local_path_, cfs_path_);
    notify(notify_const::NoticeKind::Uploading);
    cloud::UploadAnswer answer;
    try {
        answer = brolda_obj_->upload(cfs_path_, copy);
    } catch (const http::ConnectionError&) {
        push_success_ = false;
        push_forbidden_ = false;
        notify(notify_const::NoticeKind::UploadFailed);
        throw;
    } catch (const std::exception& e) {
        push_success_ = false;
        push_forbidden_ = false;
        notify(notify_const::NoticeKind::UploadFailed);
        log::error("Error occurred while uploading: {}", CTX_PROC, std::string(e.what()));
        return;
    }
    if (answer.outcome == cloud::UploadAnswer::Outcome::Done) {
        upload_done(answer.reply, observed_mtime, new_checksum);
    } else {
        upload_refused(answer);
    }
}

void TandrilFile::upload_refused(const cloud::UploadAnswer& answer) {
    using Outcome = cloud::UploadAnswer::Outcome;
    push_success_ = false;
    push_forbidden_ = answer.outcome == Outcome::Unauthorised ||
                      answer.outcome == Outcome::Forbidden || answer.outcome == Outcome::Prohibited;
    log::warn("File upload failed: status({0}), headers({1}), fs_path({2})", CTX_PROC,
              answer.reply.status, answer.reply.headers, cfs_path_);
    switch (answer.outcome) {
        case Outcome::Unauthorised:
            if (is_ready_for_cleanup()) {
                log::warn("Unauthorized, giving up '{0}' file upload", CTX_PROC, cfs_path_);
                push_retry_.expend();
            } else {
                notify(notify_const::NoticeKind::UploadFailed);
            }
            break;
        case Outcome::Prohibited:
            if (is_ready_for_cleanup()) {
                log::warn("Insufficient permissions, giving up '{0}' file upload", CTX_PROC,
                          cfs_path_);
                push_retry_.expend();
            }
            break;
        case Outcome::Forbidden:
            break;  // no notice: the user cannot change it
        case Outcome::Done:
        case Outcome::Failed:
            notify(notify_const::NoticeKind::UploadFailed);
            break;
    }
}

void TandrilFile::upload_done(const cloud::ReplyForLog& reply, std::int64_t observed_mtime,
                              const std::string& new_checksum) {
    push_success_ = true;
    push_forbidden_ = false;
    log::info("File upload succeeded: status({0}), headers({1}), fs_path({2})", CTX_PROC,
              reply.status, reply.headers, cfs_path_);
    services_.reached("upload:sent");
    if (is_locked_in_fs()) {
        set_status(FileStatus::LockedAndUploaded);
    } else if (is_lock_released()) {
        set_status(FileStatus::UnlockedAndUploaded);
    } else {
        set_status(FileStatus::Uploaded);
    }
    mtime_ = observed_mtime;
    checksum_ = new_checksum;
    set_fs_refresh(RefreshFlag::Required);
    commit_state();
    notify(notify_const::NoticeKind::Uploaded);
}

// --- lock and release ---

bool TandrilFile::retain_lock_policy() {
    if (!lock_retry_) return false;
    const char* kind = nullptr;
    if (is_lock_required()) {
        kind = "initial";
    } else if (is_open_for_edit() && is_lock_refresh_required()) {
        kind = "refresh";
    }
    if (!kind) return false;
    log::info("Retain lock [{0}] {1}: {2}", CTX_PROC, kind, storage::status_text(status()),
              cfs_path_);
    const LockOutcome outcome = lock_file_call();
    lock_ = outcome.lock;
    set_fs_refresh(outcome.flag);
    if (outcome.success || register_lock_unlock_failed("Lock")) {
        services_.reached("lock:answered");
        set_status(is_uploaded() ? FileStatus::LockedAndUploaded : FileStatus::Locked);
        commit_state();
        if (outcome.success) {
            lock_retry_.reset();
            services_.lock_cache.update_lock_refresh_timestamp(local_file_token_);
            log::info("Lock succeeded: file {0}, lock_token {1}", CTX_PROC, cfs_path_,
                      lock_.text().empty() ? "" : "***");
        }
    }
    return true;
}

TandrilFile::LockOutcome TandrilFile::lock_file_call() {
    LockOutcome outcome;
    cloud::LockAnswer answer;
    try {
        answer = brolda_obj_->lock(cfs_path_, lock_.text());
    } catch (const http::ConnectionError&) {
        throw;
    } catch (const std::exception& e) {
        push_success_ = false;
        log::exception("locking failed for: {0}, {1}", CTX_PROC, cfs_path_, std::string(e.what()));
        return outcome;
    }
    switch (answer.outcome) {
        case cloud::LockAnswer::Outcome::Granted:
            push_success_ = true;
            if (storage_type_ == STORE_TYPE_CFS) {
                outcome.lock = storage::HeldLock::server_token(answer.token);
                outcome.flag = answer.token.empty() ? RefreshFlag::None : RefreshFlag::Required;
            } else {
                // Other stores hand out no token; the lock is this device's all the same.
                outcome.lock = storage::HeldLock::assumed();
                outcome.flag = RefreshFlag::Required;
            }
            outcome.success = true;
            log::info("received lock token: {0}", CTX_PROC,
                      outcome.lock.text().empty() ? "" : "***");
            break;
        case cloud::LockAnswer::Outcome::HeldElsewhere:
            if (!answer.user_may_lock) {
                push_success_ = false;  // the server's answer was not understood
            } else if (*answer.user_may_lock) {
                // This user holds it on another device: the edit goes on, and
                // the page has nothing new to show.
                push_success_ = true;
                log::error("User {0} can still edit the file {1}", CTX_PROC, username_, cfs_path_);
                outcome.lock = storage::HeldLock::assumed();
                outcome.success = true;
            } else {
                push_success_ = true;
            }
            break;
        case cloud::LockAnswer::Outcome::Refused:
            log::error("locking failed for file {0}: {1} {2}", CTX_PROC, cfs_path_,
                       answer.reply.status, answer.reply.headers);
            break;
    }
    return outcome;
}

bool TandrilFile::register_lock_unlock_failed(const char* action) {
    if (!push_success_ && !push_forbidden_) return false;
    lock_retry_.delay();
    log::warn("{0} failed: file {1} - attempt {2}", CTX_PROC, action, cfs_path_,
              lock_retry_.attempt());
    if (lock_retry_) return false;
    log::warn("Disabling lock/unlock policies after {0} failed attempts", CTX_PROC,
              MAX_LOCK_ATTEMPTS);
    return true;
}

bool TandrilFile::release_lock_policy() {
    if (is_open_for_edit() || !is_locked_in_fs()) return false;
    log::info("process_unlock: {!r}, {!r}", CTX_PROC, local_path_, cfs_path_);
    bool success = false;
    try {
        const cloud::UnlockAnswer answer = brolda_obj_->unlock(cfs_path_, lock_.text());
        if (answer.outcome == cloud::UnlockAnswer::Outcome::Released) {
            push_success_ = true;
            success = true;
        } else {
            log::error("unlocking failed: {0}, {1}", CTX_PROC, cfs_path_, answer.reply.status);
        }
    } catch (const http::ConnectionError&) {
        throw;
    } catch (const std::exception& e) {
        push_success_ = false;
        log::error("unlocking failed: {0}, {1}", CTX_PROC, cfs_path_, std::string(e.what()));
    }
    lock_ = storage::HeldLock::none();
    set_fs_refresh(success ? RefreshFlag::Required : RefreshFlag::None);
    if (success || register_lock_unlock_failed("Unlock")) {
        services_.reached("unlock:answered");
        set_status(is_uploaded() ? FileStatus::UnlockedAndUploaded : FileStatus::Unlocked);
        commit_state();
        if (success) lock_retry_.reset();
    }
    return true;
}

}  // namespace tandril::editing
