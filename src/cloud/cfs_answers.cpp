// The answer calls of Brolda: each makes its wire call and says what the
// server's answer means for the edit engine. This file is the one place that
// knows which status, header or JSON member carries which answer. The calls
// of the edit cycle (upload, lock, unlock) log their own transport failures
// before they let them through; the download's caller logs its own.

#include "cloud/cfs.h"
#include "cloud/http_client/exceptions.h"
#include "cloud/http_client/header_log.h"
#include "cloud/http_client/response.h"
#include "cloud/log_tag.h"
#include "core/log/log.h"

namespace tandril::cloud {

namespace {

const char* const kContext = client_const::CTX_API_CFS;

ReplyForLog reply_for_log(const http::Response& response) {
    return ReplyForLog{response.status_code, http::headers_for_log(response.headers())};
}

// Runs one wire call; a transport failure is logged and raised again.
template <typename Call>
std::shared_ptr<http::Response> exchange(Call&& call) {
    try {
        return call();
    } catch (const http::ConnectionError& e) {
        log::error("Connection Error: {0}", kContext, std::string(e.what()));
        throw;
    }
}

}  // namespace

DownloadAnswer Brolda::download(std::string_view cfs_path,
                                const std::filesystem::path& local_path) {
    const auto response = get_file(cfs_path, local_path);
    DownloadAnswer answer;
    answer.reply = reply_for_log(*response);
    switch (response->status_code) {
        case http::HTTP_OK:
            answer.outcome = DownloadAnswer::Outcome::Done;
            answer.checksum = response->download_checksum();
            break;
        case http::HTTP_UNAUTHORIZED:
            answer.outcome = DownloadAnswer::Outcome::Unauthorised;
            break;
        case http::HTTP_NOT_FOUND:
            answer.outcome = DownloadAnswer::Outcome::NotFound;
            break;
        default:
            answer.outcome = DownloadAnswer::Outcome::Failed;
    }
    return answer;
}

UploadAnswer Brolda::upload(std::string_view cfs_path, const std::filesystem::path& local_path) {
    const auto response = exchange([&] { return post_file(cfs_path, local_path); });
    UploadAnswer answer;
    answer.reply = reply_for_log(*response);
    switch (response->status_code) {
        case http::HTTP_OK:
            answer.outcome = UploadAnswer::Outcome::Done;
            break;
        case http::HTTP_UNAUTHORIZED:
            answer.outcome = UploadAnswer::Outcome::Unauthorised;
            break;
        case http::HTTP_FORBIDDEN:
            answer.outcome =
                response->headers().get(ERROR_CODE_HEADER).value_or("") == ERROR_CODE_PROHIBITED
                    ? UploadAnswer::Outcome::Prohibited
                    : UploadAnswer::Outcome::Forbidden;
            break;
        default:
            answer.outcome = UploadAnswer::Outcome::Failed;
    }
    return answer;
}

LockAnswer Brolda::lock(std::string_view cfs_path, std::string_view lock_token) {
    const auto response = exchange([&] { return lock_file(cfs_path, lock_token, LOCK_TIMEOUT); });
    LockAnswer answer;
    answer.reply = reply_for_log(*response);
    if (response->status_code == http::HTTP_OK) {
        answer.outcome = LockAnswer::Outcome::Granted;
        // A body that is not JSON raises: the lock was not understood.
        const Json body = response->json();
        if (body.is_object() && body.contains("lock_token") && body["lock_token"].is_string())
            answer.token = body["lock_token"].get<std::string>();
        return answer;
    }
    if (response->status_code != http::HTTP_LOCKED) {
        answer.outcome = LockAnswer::Outcome::Refused;
        return answer;
    }
    answer.outcome = LockAnswer::Outcome::HeldElsewhere;
    std::shared_ptr<http::Response> metadata;
    try {
        metadata = get_file_metadata(cfs_path);
    } catch (const http::ConnectionError& e) {
        log::error("Connection Error while file metadata call: {0}, {1}", kContext,
                   std::string(cfs_path), std::string(e.what()));
        throw;
    }
    try {
        const Json body = metadata->json();
        const Json& allowed = body.at("canUserLockFile");
        answer.user_may_lock = allowed.is_boolean() && allowed.get<bool>();
    } catch (const std::exception&) {
        log::exception("File metadata failed for: {0}, {1}", kContext, std::string(cfs_path),
                       "status " + std::to_string(metadata->status_code));
    }
    return answer;
}

UnlockAnswer Brolda::unlock(std::string_view cfs_path, std::string_view lock_token) {
    const auto response = exchange([&] { return unlock_file(cfs_path, lock_token); });
    UnlockAnswer answer;
    answer.reply = reply_for_log(*response);
    // Not found: the lock lapsed or was never taken; either way none stands.
    const long status = response->status_code;
    answer.outcome = status == http::HTTP_OK || status == http::HTTP_NOT_FOUND
                         ? UnlockAnswer::Outcome::Released
                         : UnlockAnswer::Outcome::Refused;
    return answer;
}

}  // namespace tandril::cloud
