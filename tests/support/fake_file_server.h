#pragma once
// An in-process stand-in for one user's file server, for the edit engine's
// policy tests: it answers in the engine's terms (cloud/file_server.h), with
// no HTTP and no sandbox process. It keeps the uploaded versions and one
// lock per path, and records every call. A test says how it answers; each
// setting holds until changed. What statuses and headers mean is tried
// against the sandbox (tests/sandbox), not here.
//
// Safe to call from several threads (the monitor's, the network watcher's,
// the test's own).

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cloud/file_server.h"
#include "cloud/http_client/exceptions.h"

namespace tandril::test {

class FakeFileServer : public cloud::FileServer {
  public:
    using UploadOutcome = cloud::UploadAnswer::Outcome;

    explicit FakeFileServer(std::string url = "https://acme.example",
                            std::optional<std::string> device = "dev-1")
        : url_(std::move(url)), device_(std::move(device)) {}

    // --- how it answers ---
    // Every call raises http::ConnectionError, and the online check fails.
    void set_unreachable(bool unreachable) {
        with_lock([&] { unreachable_ = unreachable; });
    }
    // Every call raises an error that is not about the connection.
    void set_broken(bool broken) {
        with_lock([&] { broken_ = broken; });
    }
    void answer_uploads(UploadOutcome outcome) {
        with_lock([&] { upload_outcome_ = outcome; });
    }
    // Someone else holds every lock; the server's word on whether this user
    // may edit the file all the same (nothing: an answer it cannot read).
    void hold_locks_elsewhere(bool held, std::optional<bool> user_may_lock = false) {
        with_lock([&] {
            held_elsewhere_ = held;
            user_may_lock_ = user_may_lock;
        });
    }
    void refuse_locks(bool refuse) {
        with_lock([&] { refuse_locks_ = refuse; });
    }
    void refuse_unlocks(bool refuse) {
        with_lock([&] { refuse_unlocks_ = refuse; });
    }

    // --- what reached it ---
    // "upload", "lock ''", "lock T", "unlock ''", "unlock T" (T: a token was
    // sent), in order, as the sandbox journal reads in the edit tests.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // The newest content that was kept for `cfs_path`.
    std::optional<std::string> content(const std::string& cfs_path) const {
        std::lock_guard lock(mutex_);
        const auto it = files_.find(cfs_path);
        if (it == files_.end()) return std::nullopt;
        return it->second;
    }
    // The token of the lock this device holds on `cfs_path`.
    std::optional<std::string> lock_token(const std::string& cfs_path) const {
        std::lock_guard lock(mutex_);
        const auto it = locks_.find(cfs_path);
        if (it == locks_.end()) return std::nullopt;
        return it->second;
    }

    // --- FileServer ---
    const std::string& cfs_url() const override { return url_; }
    const std::optional<std::string>& uuid() const override { return device_; }
    bool is_online() override {
        std::lock_guard lock(mutex_);
        return !unreachable_;
    }

    cloud::UploadAnswer upload(std::string_view cfs_path,
                               const std::filesystem::path& local_path) override {
        std::lock_guard lock(mutex_);
        calls_.push_back("upload");
        fail_if_asked();
        std::ifstream in(local_path, std::ios::binary);
        if (!in) throw std::runtime_error("cannot open " + local_path.string());
        std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        cloud::UploadAnswer answer;
        answer.outcome = upload_outcome_;
        if (answer.outcome == UploadOutcome::Done) files_[std::string(cfs_path)] = std::move(bytes);
        return answer;
    }

    cloud::LockAnswer lock(std::string_view cfs_path, std::string_view lock_token) override {
        std::lock_guard lock(mutex_);
        calls_.push_back(lock_token.empty() ? "lock ''" : "lock T");
        fail_if_asked();
        cloud::LockAnswer answer;
        if (held_elsewhere_) {
            answer.outcome = cloud::LockAnswer::Outcome::HeldElsewhere;
            answer.user_may_lock = user_may_lock_;
        } else if (refuse_locks_) {
            answer.outcome = cloud::LockAnswer::Outcome::Refused;
        } else {
            // A renewal keeps its token; a lock without it gets a new one.
            std::string& held = locks_[std::string(cfs_path)];
            if (held.empty() || held != lock_token) held = "lock-" + std::to_string(++tokens_);
            answer.outcome = cloud::LockAnswer::Outcome::Granted;
            answer.token = held;
        }
        return answer;
    }

    cloud::UnlockAnswer unlock(std::string_view cfs_path, std::string_view lock_token) override {
        std::lock_guard lock(mutex_);
        calls_.push_back(lock_token.empty() ? "unlock ''" : "unlock T");
        fail_if_asked();
        cloud::UnlockAnswer answer;
        if (refuse_unlocks_) {
            answer.outcome = cloud::UnlockAnswer::Outcome::Refused;
        } else {
            locks_.erase(std::string(cfs_path));
            answer.outcome = cloud::UnlockAnswer::Outcome::Released;
        }
        return answer;
    }

  private:
    template <typename F>
    void with_lock(F&& change) {
        std::lock_guard lock(mutex_);
        change();
    }
    void fail_if_asked() const {
        if (unreachable_) throw http::ConnectionError("the file server cannot be reached");
        if (broken_) throw http::HTTPClientError("Response is not JSON serializable");
    }

    const std::string url_;
    const std::optional<std::string> device_;
    mutable std::mutex mutex_;
    bool unreachable_ = false;
    bool broken_ = false;
    UploadOutcome upload_outcome_ = UploadOutcome::Done;
    bool held_elsewhere_ = false;
    std::optional<bool> user_may_lock_ = false;
    bool refuse_locks_ = false;
    bool refuse_unlocks_ = false;
    std::vector<std::string> calls_;
    std::map<std::string, std::string> files_;
    std::map<std::string, std::string> locks_;
    int tokens_ = 0;
};

}  // namespace tandril::test
