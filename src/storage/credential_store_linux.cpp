// Linux: the freedesktop Secret Service (gnome-keyring, KeePassXC, ...) over
// the session bus, through libsecret. Entries are generic passwords with the
// two attributes "service" and "account".
//
// A lookup in a keyring that is locked or was never created returns "nothing"
// without an error, which would make the keystore create a new master key and
// orphan every stored token. So each request first checks the default
// collection and names the actual problem.
//
// Without any keyring (no session bus, no provider, a provider that never
// created one) the entries live in an owner-only file instead and move into
// the keyring at the first request that finds one.

#include <libsecret/secret.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "core/log/log.h"
#include "storage/credential_store.h"
#include "storage/log_tag.h"
#include "storage/private_file_store.h"
#include "tandril/build_config.h"

namespace tandril::storage {

namespace fs = std::filesystem;

namespace {

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using ObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct PasswordFree {
    void operator()(gchar* p) const { secret_password_free(p); }
};
using PasswordPtr = std::unique_ptr<gchar, PasswordFree>;

const SecretSchema* schema() {
    static const SecretSchema value = [] {
        SecretSchema s{};
        s.name = "org.tandril.Credential";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &value;
}

std::string detail(const ErrorPtr& error) {
    return error && error->message ? std::string(" (") + error->message + ")" : std::string();
}

enum class KeyringState { Ready, NoBus, NoProvider, NeverCreated, Locked };

struct Probe {
    KeyringState state;
    std::string why;  // empty when Ready
};

// Where the default keyring stands. Errors other than the absences named
// here (a provider that fails to answer) throw.
Probe probe_default_collection() {
    GError* raw = nullptr;
    ObjectPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw));
    ErrorPtr error(raw);
    if (!service) {
        return {KeyringState::NoBus,
                "No D-Bus session bus, so the Secret Service can't be reached; run the agent in a "
                "desktop session or under dbus-run-session" +
                    detail(error)};
    }
    ObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
    error.reset(raw);
    if (error && error->domain == G_DBUS_ERROR && error->code == G_DBUS_ERROR_SERVICE_UNKNOWN) {
        return {KeyringState::NoProvider,
                "No Secret Service provider (such as gnome-keyring) is installed or running on "
                "the session bus" +
                    detail(error)};
    }
    if (error) throw CredentialStoreError("The Secret Service did not answer" + detail(error));
    if (!collection) {
        return {KeyringState::NeverCreated,
                "The default keyring has never been created; log in to a desktop session once or "
                "create it with gnome-keyring-daemon --unlock"};
    }
    if (secret_collection_get_locked(collection.get())) {
        return {KeyringState::Locked,
                "The default keyring is locked; unlock it (log in to the desktop session or run "
                "gnome-keyring-daemon --unlock)"};
    }
    return {KeyringState::Ready, {}};
}

// The Secret Service itself, once the probe said it is ready.
std::optional<std::string> keyring_get(const std::string& service, const std::string& account) {
    GError* raw = nullptr;
    PasswordPtr value(secret_password_lookup_sync(
        schema(), nullptr, &raw, "service", service.c_str(), "account", account.c_str(), nullptr));
    ErrorPtr error(raw);
    if (error) throw CredentialStoreError("Cannot read from the keyring" + detail(error));
    if (!value) return std::nullopt;
    return std::string(value.get());
}

void keyring_set(const std::string& service, const std::string& account, const std::string& value) {
    const std::string label = service + " " + account;
    GError* raw = nullptr;
    const gboolean stored = secret_password_store_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr, &raw, "service",
        service.c_str(), "account", account.c_str(), nullptr);
    ErrorPtr error(raw);
    if (!stored || error) throw CredentialStoreError("Cannot write to the keyring" + detail(error));
}

// The Secret Service when it is there; an owner-only file in the
// configuration folder on a desktop that has none (what browsers do there),
// moved into the keyring as soon as one answers.
class SecretServiceStore final : public CredentialStore {
  public:
    explicit SecretServiceStore(CredentialStoreOptions options)
        : on_file_created_(std::move(options.on_file_created)) {
        if (!options.fallback_file.empty())
            file_ = std::make_unique<PrivateFileStore>(options.fallback_file);
    }

    std::optional<std::string> get(const std::string& service,
                                   const std::string& account) override {
        std::lock_guard lock(mutex_);
        const Probe probe = probe_default_collection();
        if (probe.state == KeyringState::Ready) return from_keyring(service, account);
        return fallback(probe).get(service, account);
    }

    void set(const std::string& service, const std::string& account,
             const std::string& value) override {
        std::lock_guard lock(mutex_);
        const Probe probe = probe_default_collection();
        if (probe.state == KeyringState::Ready) {
            keyring_set(service, account, value);
            if (file_) forget_file_entry(service, account);
            return;
        }
        PrivateFileStore& file = fallback(probe);
        std::error_code ec;
        const bool created = !fs::exists(file.path(), ec);
        file.set(service, account, value);
        if (created && on_file_created_) on_file_created_(probe.why);
    }

  private:
    // The file store when this state allows it; otherwise the probe's
    // reason as the error.
    PrivateFileStore& fallback(const Probe& probe) {
        const bool absent = probe.state == KeyringState::NoBus ||
                            probe.state == KeyringState::NoProvider ||
                            probe.state == KeyringState::NeverCreated;
        if (!absent || !file_) throw CredentialStoreError(probe.why);
        if (!fallback_logged_) {
            fallback_logged_ = true;
            log::warn(
                "No keyring: {}. The token store's master key is kept in {} (readable "
                "by this user only) until a Secret Service answers",
                client_const::CTX_MAIN, probe.why, file_->path().string());
        }
        return *file_;
    }

    // A key left in the file by a session without a keyring moves into the
    // keyring; when the keyring already holds another one, the keyring's
    // stays (accounts signed in meanwhile sign in again).
    std::optional<std::string> from_keyring(const std::string& service,
                                            const std::string& account) {
        auto value = keyring_get(service, account);
        if (!file_) return value;
        std::optional<std::string> kept;
        try {
            kept = file_->get(service, account);
        } catch (const CredentialStoreError& e) {
            log::error("Ignoring the key file: {}", client_const::CTX_MAIN, e.what());
            return value;
        }
        if (!kept) return value;
        if (!value) {
            keyring_set(service, account, *kept);
            value = kept;
            log::info("Moved the token store's master key from {} into the keyring",
                      client_const::CTX_MAIN, file_->path().string());
        } else if (*value != *kept) {
            log::warn(
                "The key file {} held another master key than the keyring; the "
                "keyring's is kept, and accounts signed in without it sign in again",
                client_const::CTX_MAIN, file_->path().string());
        }
        forget_file_entry(service, account);
        return value;
    }

    void forget_file_entry(const std::string& service, const std::string& account) {
        try {
            file_->erase(service, account);
        } catch (const CredentialStoreError& e) {
            // The keyring holds the entry; the next request tries again.
            log::error("{}", client_const::CTX_MAIN, e.what());
        }
    }

    std::mutex mutex_;
    std::unique_ptr<PrivateFileStore> file_;
    std::function<void(const std::string&)> on_file_created_;
    bool fallback_logged_ = false;
};

}  // namespace

std::unique_ptr<CredentialStore> make_system_credential_store(
    const CredentialStoreOptions& options) {
    return std::make_unique<SecretServiceStore>(options);
}

std::string credential_service_name() {
    return build::kLocalHost;
}

}  // namespace tandril::storage
