#pragma once
// Puts the installation's TLS key and certificate chain in place as
// "pkey.txt" and "cert.txt" in the configuration folder, once per program
// version (and again whenever a file is missing or was changed since).
//
// The installation provides the two PEM files in its TLS folder:
//   <folder>/tandril-install-key.pem
//   <folder>/tandril-install-chain.pem
// so no key is ever compiled into the binary. The folder is the program's
// own (a Windows installer; a development build links the trust kit's agent
// files there) unless the build names another: the Linux package makes the
// files per machine at install time in /var/lib/tandril, together with the
// public certificate of the machine's own CA, tandril-install-ca.pem.

#include <filesystem>
#include <optional>
#include <string>

namespace tandril::trust {

// Name/value records scoped to the running program version (the database's
// objects table); a value stored by another version reads as absent.
class VersionedObjects {
  public:
    virtual ~VersionedObjects() = default;
    virtual std::optional<std::string> get_object(const std::string& name) = 0;
    virtual void set_object(const std::string& name, const std::string& value) = 0;
};

// Keeps the records for this process only: every start then counts as a
// new version and rewrites both files.
class ProcessObjects final : public VersionedObjects {
  public:
    std::optional<std::string> get_object(const std::string& name) override;
    void set_object(const std::string& name, const std::string& value) override;

  private:
    std::optional<std::string> key_, cert_;
};

struct InstalledTls {
    std::filesystem::path key;
    std::filesystem::path chain;
    std::filesystem::path ca;  // only an installation that made its own CA has it
};

// The installation's files.
InstalledTls installed_tls_files();

// True when `target` must be (re)written: missing, unreadable, or its MD5
// differs from what this version recorded under `obj_name`.
bool check_upgrade(const std::filesystem::path& target, const std::string& obj_name,
                   VersionedObjects& objects);

// Writes key and chain where needed (UTF-8, line feeds only, mode 0600) and
// records their MD5. Installed files that are missing are logged and
// skipped, leaving what is in place.
void upgrade(const InstalledTls& installed, const std::filesystem::path& key_path,
             const std::filesystem::path& cert_path, VersionedObjects& objects);

}  // namespace tandril::trust
