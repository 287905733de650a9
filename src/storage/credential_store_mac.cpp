// macOS: the login keychain, generic password items keyed by service and
// account. The service is the local host name with its labels reversed
// (a reverse-domain identifier, as keychain items are usually named).

#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>

#include <memory>
#include <type_traits>

#include "storage/credential_store.h"
#include "tandril/build_config.h"

namespace tandril::storage {

namespace {

// Keeps each secret as one generic password item in the macOS keychain. Reading and writing both
// start from the dictionary that item_query builds, then add what their own call needs: return
// options for a lookup, the data for an add. Core Foundation objects created or received here go
// straight into a CFPtr, so they are released on return and when an error is thrown. A missing
// item is an ordinary outcome, nullopt on read and an add on write, while other failures become
// CredentialStoreError with the text from describe.
struct CFReleaser {
    void operator()(CFTypeRef object) const {
        if (object) CFRelease(object);
    }
};
// Core Foundation reference types are already pointers, so the pointer is stripped before
// unique_ptr adds its own; get() on a CFPtr<CFStringRef> gives a CFStringRef again.
template <typename T>
using CFPtr = std::unique_ptr<std::remove_pointer_t<T>, CFReleaser>;

CFPtr<CFStringRef> cf_string(const std::string& text) {
    return CFPtr<CFStringRef>(
        CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
                                static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false));
}

CFPtr<CFDataRef> cf_data(const std::string& bytes) {
    return CFPtr<CFDataRef>(CFDataCreate(kCFAllocatorDefault,
                                         reinterpret_cast<const UInt8*>(bytes.data()),
                                         static_cast<CFIndex>(bytes.size())));
}

// The query that names one generic password item.
CFPtr<CFMutableDictionaryRef> item_query(const CFPtr<CFStringRef>& service,
                                         const CFPtr<CFStringRef>& account) {
    // The type callbacks make the dictionary retain what is put into it. get() relies on this: its
    // service and account strings are temporaries, gone before the query is used.
    CFPtr<CFMutableDictionaryRef> query(CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFDictionarySetValue(query.get(), kSecClass, kSecClassGenericPassword);
    CFDictionarySetValue(query.get(), kSecAttrService, service.get());
    CFDictionarySetValue(query.get(), kSecAttrAccount, account.get());
    return query;
}

std::string describe(OSStatus status) {
    CFPtr<CFStringRef> text(SecCopyErrorMessageString(status, nullptr));
    char buffer[256] = {};
    // The conversion fails when the message does not fit the 256 bytes with its terminator; the
    // bare status number is reported then, as when the system has no text.
    if (text && CFStringGetCString(text.get(), buffer, sizeof buffer, kCFStringEncodingUTF8)) {
        return std::string(" (") + buffer + ")";
    }
    return " (OSStatus " + std::to_string(status) + ")";
}

class Keychain final : public CredentialStore {
  public:
    std::optional<std::string> get(const std::string& service,
                                   const std::string& account) override {
        const auto query = item_query(cf_string(service), cf_string(account));
        CFDictionarySetValue(query.get(), kSecReturnData, kCFBooleanTrue);
        CFDictionarySetValue(query.get(), kSecMatchLimit, kSecMatchLimitOne);
        CFTypeRef raw = nullptr;
        const OSStatus status = SecItemCopyMatching(query.get(), &raw);
        // Takes ownership before the checks below, so each return and throw releases the result.
        CFPtr<CFTypeRef> result(raw);
        if (status == errSecItemNotFound) return std::nullopt;
        if (status != errSecSuccess || !result || CFGetTypeID(raw) != CFDataGetTypeID()) {
            throw CredentialStoreError("Cannot read from the keychain" + describe(status));
        }
        const auto data = static_cast<CFDataRef>(raw);
        const auto* bytes = reinterpret_cast<const char*>(CFDataGetBytePtr(data));
        // Built from pointer and length, so zero bytes inside the value survive; an item with
        // empty data gives an empty string, not nullopt.
        return std::string(bytes, bytes + CFDataGetLength(data));
    }

    void set(const std::string& service, const std::string& account,
             const std::string& value) override {
        const auto cf_service = cf_string(service);
        const auto cf_account = cf_string(account);
        const auto data = cf_data(value);
        const auto query = item_query(cf_service, cf_account);
        CFPtr<CFMutableDictionaryRef> update(
            CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                      &kCFTypeDictionaryValueCallBacks));
        CFDictionarySetValue(update.get(), kSecValueData, data.get());
        // Update comes first because SecItemAdd refuses an item that already exists.
        OSStatus status = SecItemUpdate(query.get(), update.get());
        if (status == errSecItemNotFound) {
            // The query already holds class, service and account, so with the data added it
            // describes the whole new item.
            CFDictionarySetValue(query.get(), kSecValueData, data.get());
            status = SecItemAdd(query.get(), nullptr);
        }
        if (status != errSecSuccess) {
            throw CredentialStoreError("Cannot write to the keychain" + describe(status));
        }
    }
};

}  // namespace

// The credential store is part of every desktop here: no fallback needed.
std::unique_ptr<CredentialStore> make_system_credential_store(const CredentialStoreOptions&) {
    return std::make_unique<Keychain>();
}

std::string credential_service_name() {
    return reverse_domain_labels(build::kLocalHost);
}

}  // namespace tandril::storage
