// Windows: the credential vault (Credential Manager), generic credentials.
// The target name is "<service>/<account>"; the value is kept as the UTF-8
// bytes of the text. CRED_PERSIST_LOCAL_MACHINE keeps the entry on this
// computer for this user (it does not roam with the profile).

// <windows.h> first: <wincred.h> builds on its types.
#include <windows.h>

#include <wincred.h>

#include <memory>
#include <vector>

#include "storage/credential_store.h"
#include "tandril/build_config.h"

namespace tandril::storage {

namespace {

// Keeps each secret as one generic credential in the Windows credential vault. Reading and writing
// derive the target name through the same target_name and widen, so a later read of the same
// service and account finds what was written. Values travel as raw bytes with an explicit size and
// are not converted. A credential that is not found reads as nullopt; other failures throw
// CredentialStoreError.
std::wstring widen(const std::string& text) {
    // MultiByteToWideChar treats a length of zero as an error, so empty text must return before
    // the call.
    if (text.empty()) return {};
    // The first call only measures, the second fills: the two UTF-8 bytes of "é" give a size of 1.
    // With MB_ERR_INVALID_CHARS, malformed input gives 0 and ends in the throw.
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0) throw CredentialStoreError("Credential name is not valid UTF-8");
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        wide.data(), size);
    return wide;
}

std::wstring target_name(const std::string& service, const std::string& account) {
    return widen(service + "/" + account);
}

std::string system_message(DWORD code) {
    return " (Windows error " + std::to_string(code) + ")";
}

struct CredFreeDeleter {
    void operator()(PCREDENTIALW credential) const { CredFree(credential); }
};

class CredentialVault final : public CredentialStore {
  public:
    std::optional<std::string> get(const std::string& service,
                                   const std::string& account) override {
        const std::wstring target = target_name(service, account);
        PCREDENTIALW raw = nullptr;
        if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &raw)) {
            // Read at once, before another API call can replace the thread's last error.
            const DWORD code = GetLastError();
            if (code == ERROR_NOT_FOUND) return std::nullopt;
            throw CredentialStoreError("Cannot read from the Windows credential vault" +
                                       system_message(code));
        }
        std::unique_ptr<CREDENTIALW, CredFreeDeleter> credential(raw);
        const auto* bytes = reinterpret_cast<const char*>(credential->CredentialBlob);
        // The blob has no terminator, so its size in bytes sets the end of the string.
        return std::string(bytes, bytes + credential->CredentialBlobSize);
    }

    void set(const std::string& service, const std::string& account,
             const std::string& value) override {
        // These strings and the blob are not const because CREDENTIALW takes writable pointers; it
        // only borrows them, so they must live until CredWriteW returns.
        std::wstring target = target_name(service, account);
        std::wstring user = widen(account);
        std::vector<BYTE> blob(value.begin(), value.end());
        CREDENTIALW credential{};
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = target.data();
        credential.UserName = user.data();
        credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
        credential.CredentialBlob = blob.empty() ? nullptr : blob.data();
        credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
        // A credential with the same target and type is replaced, so no separate update is needed.
        if (!CredWriteW(&credential, 0)) {
            throw CredentialStoreError("Cannot write to the Windows credential vault" +
                                       system_message(GetLastError()));
        }
        // Wipes the local copy of the secret; the compiler may not drop this call as it could a
        // plain memset.
        SecureZeroMemory(blob.data(), blob.size());
    }
};

}  // namespace

// The credential store is part of every desktop here: no fallback needed.
std::unique_ptr<CredentialStore> make_system_credential_store(const CredentialStoreOptions&) {
    return std::make_unique<CredentialVault>();
}

std::string credential_service_name() {
    return build::kLocalHost;
}

}  // namespace tandril::storage
