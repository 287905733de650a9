#include "editing/edit_start.h"

#include <stdexcept>
#include <system_error>

#include "cloud/cfs.h"
#include "cloud/http_client/exceptions.h"
#include "cloud/identity.h"
#include "core/log/log.h"
#include "core/text/random_string.h"
#include "core/text/uuid.h"
#include "desktop/notify_const.h"
#include "diagnostics/scope.h"
#include "editing/edit_services.h"
#include "editing/file_store.h"
#include "editing/readme_file.h"
#include "engine/log_tag.h"
#include "storage/db.h"
#include "storage/keystore.h"
#include "storage/keystore_error.h"

namespace tandril::editing {

namespace fs = std::filesystem;
using client_const::CTX_CLIENT;
using notify_const::NoticeKind;

namespace {

// The edit folder of one start, made empty and private to the user. It is
// removed again when the start ends in anything but an edit, also when it
// raises; keep() hands it to the edit once the file store holds the file.
class EditFolder {
  public:
    explicit EditFolder(const fs::path& temp_folder) : path_(temp_folder / get_random_string()) {
        // A folder that is there already is another edit's: never removed here.
        if (!fs::create_directory(path_))
            throw std::runtime_error("edit folder exists already: " + path_.string());
        try {
            fs::permissions(path_, fs::perms::owner_all, fs::perm_options::replace);
        } catch (...) {
            remove();
            throw;
        }
    }
    ~EditFolder() {
        if (!kept_) remove();
    }
    EditFolder(const EditFolder&) = delete;
    EditFolder& operator=(const EditFolder&) = delete;

    const fs::path& path() const { return path_; }
    void keep() { kept_ = true; }

  private:
    void remove() noexcept {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }

    fs::path path_;
    bool kept_ = false;
};

// One start: what it was asked, what it uses, and the file's local name.
struct Start {
    const EditStartServices& services;
    const EditRequest& request;
    std::string file_name;

    storage::Database& db() const { return services.edit.db; }
    void tell(NoticeKind kind) const { services.edit.notify(kind, file_name, "", "", {}); }
};

// The device identity of the (user, server) pair, made on its first edit.
std::string device_of(storage::Database& db, const EditRequest& request) {
    if (auto known = db.get_uuid(request.user, request.cfs_url)) return *known;
    std::string device_id = generate_uuid();
    db.add_cfs_user(request.user, request.cfs_url, device_id);
    return device_id;
}

bool has_access_token(storage::Keystore& keystore, const std::string& device_id,
                      const std::string& user) {
    try {
        keystore.get_access_token(device_id);
        return true;
    } catch (const storage::KeystoreError& e) {
        log::info("OAuth token needed for the user {!r}: {}", CTX_CLIENT, user,
                  std::string(e.what()));
        return false;
    }
}

// The file into `local` with the page's cookies; nothing when the exchange
// failed (logged, and the user told).
std::optional<cloud::DownloadAnswer> download(const Start& start, const fs::path& local) {
    const EditRequest& request = start.request;
    try {
        if (auto local_user_id = start.db().get_cfs_local_user_id(request.user, request.cfs_url))
            start.db().set_cookies(*local_user_id, request.cookies);
        auto api = start.services.edit.cfs.get_brolda_obj(request.user, request.cfs_url);
        api->set_cookies(request.cookies);
        return api->download(request.cfs_path, local);
    } catch (const http::ConnectionError& e) {
        log::warn("Error occurred while downloading file: {!r}: {}", CTX_CLIENT, request.cfs_path,
                  std::string(e.what()));
    } catch (const std::exception& e) {
        log::exception("Error occurred while downloading file: {!r}: {}", CTX_CLIENT,
                       request.cfs_path, std::string(e.what()));
    }
    start.tell(NoticeKind::DownloadFailed);
    return std::nullopt;
}

// What a download that did not bring the file means for the start.
EditStartResult refused_download(const Start& start, const cloud::DownloadAnswer& answer,
                                 const std::string& device_id) {
    const EditRequest& request = start.request;
    using Outcome = cloud::DownloadAnswer::Outcome;
    if (answer.outcome == Outcome::Unauthorised) {
        log::error("OAuth token of {!r} user for {} is invalid", CTX_CLIENT, request.user,
                   request.cfs_url);
        return TokenNeeded{TokenNeeded::Reason::Invalid, device_id};
    }
    if (answer.outcome == Outcome::NotFound) {
        log::error("File not found on server: {!r}", CTX_CLIENT, request.cfs_path);
        return FileNotFoundOnServer{};
    }
    // The server's own error status, when it is one, reaches the page.
    const long status = answer.reply.status;
    if (status >= 400 && status <= 599) return ServerFailed{static_cast<int>(status)};
    return ServerFailed{};
}

// An application that cannot be started leaves the file under edit: the
// user may open the copy by other means, and its saves are still uploaded.
void open_in_application(const Start& start, const fs::path& local) {
    try {
        start.services.open_file(local);
    } catch (const std::exception& e) {
        log::error("Error occurred while opening {!r} file: {}", CTX_CLIENT, local,
                   std::string(e.what()));
        start.tell(NoticeKind::DownloadFailed);
    }
}

// The downloaded file becomes an edit: the information file beside it,
// then the file store's row, the last step that may fail; from there on
// the folder is the edit's.
EditStartResult take_under_edit(const Start& start, EditFolder& folder, const fs::path& local,
                                const std::optional<std::string>& checksum) {
    const EditRequest& request = start.request;
    const auto local_user_id =
        start.db().get_cfs_local_user_id(request.user, request.cfs_url).value_or(-1);
    try {
        start.services.store.delete_file(local.string(), local_user_id);
    } catch (const std::exception& e) {
        log::error("Error deleting {!r} from DB: {}", CTX_CLIENT, request.cfs_path,
                   std::string(e.what()));
        start.tell(NoticeKind::DownloadFailed);
        return ServerFailed{};
    }
    create_readme(folder.path(), start.file_name,
                  ReadmeFacts{local.string(), request.cfs_path, request.user, request.cfs_url});
    // The checksum taken during the download: reading a large file back
    // would keep the user waiting for the application.
    const std::uint32_t token = start.services.store.add_file(
        local.string(), request.cfs_path, local_user_id, storage::FileStatus::Downloaded, checksum);
    folder.keep();
    open_in_application(start, local);
    return EditStarted{token};
}

// From the download on, once the device has a token.
EditStartResult download_and_open(const Start& start, const std::string& device_id) {
    const EditRequest& request = start.request;
    log::info("Editing: {!r}, {}", CTX_CLIENT, request.cfs_path, request.user);
    EditFolder folder(start.services.temp_folder());
    const fs::path local = folder.path() / fs::u8path(start.file_name);
    log::info("Downloading to: {!r}", CTX_CLIENT, local);
    start.tell(NoticeKind::Downloading);

    const auto answer = download(start, local);
    if (!answer) return ServerFailed{};
    if (answer->outcome != cloud::DownloadAnswer::Outcome::Done)
        return refused_download(start, *answer, device_id);
    return take_under_edit(start, folder, local, answer->checksum);
}

}  // namespace

std::string local_file_name(const std::string& cfs_path) {
    return cfs_path.substr(cfs_path.rfind('/') + 1);
}

EditStartResult start_edit(const EditStartServices& services, const EditRequest& request) {
    const Start start{services, request, local_file_name(request.cfs_path)};
    if (start.db().is_file_busy(request.cfs_url, request.cfs_path)) {
        log::warn("File is in use on local machine: {!r}", CTX_CLIENT, request.cfs_path);
        return EditBusy{};
    }
    const std::string device_id = device_of(start.db(), request);
    auto scope = diagnostics::push_scope(
        request.user, cloud::get_brolda_domain(request.cfs_url).value_or(""), device_id);
    if (!has_access_token(services.keystore, device_id, request.user))
        return TokenNeeded{TokenNeeded::Reason::Missing, device_id};
    return download_and_open(start, device_id);
}

}  // namespace tandril::editing
