// Linux: the freedesktop Secret Service (gnome-keyring, KeePassXC, ...) over
// the session bus, through libsecret. Entries are generic passwords with the
// two attributes "service" and "account".
//
// A lookup in a keyring that is locked or was never created returns "nothing"
// without an error, which would make the keystore create a new master key and
// orphan every stored token. So each request first checks the default
// collection and names the actual problem.

#include <libsecret/secret.h>

#include <memory>

#include "storage/credential_store.h"
#include "tandril/build_config.h"

namespace tandril::storage {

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

[[noreturn]] void fail_service(const ErrorPtr& error) {
    if (error && error->domain == G_DBUS_ERROR && error->code == G_DBUS_ERROR_SERVICE_UNKNOWN) {
        throw CredentialStoreError(
            "No Secret Service provider (such as gnome-keyring) is installed or running on the "
            "session bus" +
            detail(error));
    }
    throw CredentialStoreError("The Secret Service did not answer" + detail(error));
}

// Throws unless the default keyring exists and is unlocked.
void check_default_collection() {
    GError* raw = nullptr;
    ObjectPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw));
    ErrorPtr error(raw);
    if (!service) {
        throw CredentialStoreError(
            "No D-Bus session bus, so the Secret Service can't be reached; run the agent in a "
            "desktop session or under dbus-run-session" +
            detail(error));
    }
    ObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
    error.reset(raw);
    if (error) fail_service(error);
    if (!collection) {
        throw CredentialStoreError(
            "The default keyring has never been created; log in to a desktop session once or "
            "create it with gnome-keyring-daemon --unlock");
    }
    if (secret_collection_get_locked(collection.get())) {
        throw CredentialStoreError(
            "The default keyring is locked; unlock it (log in to the desktop session or run "
            "gnome-keyring-daemon --unlock)");
    }
}

class SecretServiceStore final : public CredentialStore {
  public:
    std::optional<std::string> get(const std::string& service,
                                   const std::string& account) override {
        check_default_collection();
        GError* raw = nullptr;
        PasswordPtr value(secret_password_lookup_sync(schema(), nullptr, &raw, "service",
                                                      service.c_str(), "account", account.c_str(),
                                                      nullptr));
        ErrorPtr error(raw);
        if (error) throw CredentialStoreError("Cannot read from the keyring" + detail(error));
        if (!value) return std::nullopt;
        return std::string(value.get());
    }

    void set(const std::string& service, const std::string& account,
             const std::string& value) override {
        check_default_collection();
        const std::string label = service + " " + account;
        GError* raw = nullptr;
        const gboolean stored = secret_password_store_sync(
            schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr, &raw,
            "service", service.c_str(), "account", account.c_str(), nullptr);
        ErrorPtr error(raw);
        if (!stored || error) {
            throw CredentialStoreError("Cannot write to the keyring" + detail(error));
        }
    }
};

}  // namespace

std::unique_ptr<CredentialStore> make_system_credential_store() {
    return std::make_unique<SecretServiceStore>();
}

std::string credential_service_name() {
    return build::kLocalHost;
}

}  // namespace tandril::storage
