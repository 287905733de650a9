/*
 * Copies the installed key and certificate chain to their configured places when the copies there
 * are not the ones this version recorded. upgrade handles each file on its own through
 * install_one: check_upgrade compares the target's MD5 with the stored record, read_text loads the
 * source, and the new MD5 is recorded after the write. The records come from the caller's
 * VersionedObjects, which thereby decides how long a copy counts as current.
 */
#include "trust/installed_tls.h"

#include <sstream>

#include "core/config/file_names.h"
#include "core/files/checksum.h"
#include "core/files/file_bytes.h"
#include "core/files/file_stream.h"
#include "core/log/log.h"
#include "core/os/program_folder.h"
#include "trust/build_values.h"
#include "trust/log_tag.h"

namespace tandril::trust {

namespace fs = std::filesystem;

std::optional<std::string> ProcessObjects::get_object(const std::string& name) {
    if (name == client_const::PRIVATE_KEY_FNAME) return key_;
    if (name == client_const::CERT_FNAME) return cert_;
    return std::nullopt;
}

// A value under any other name is dropped, and get_object then reports it as absent.
void ProcessObjects::set_object(const std::string& name, const std::string& value) {
    if (name == client_const::PRIVATE_KEY_FNAME) key_ = value;
    if (name == client_const::CERT_FNAME) cert_ = value;
}

namespace {

// Gives none only when the file cannot be opened; an empty file gives an empty string. "a\r\nb\rc"
// comes back as "a\nb\nc".
std::optional<std::string> read_text(const fs::path& path) {
    InputFileStream in(path);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    // Line ends become single line feeds whatever the installer wrote.
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

void install_one(const fs::path& source, const fs::path& target, const std::string& obj_name,
                 VersionedObjects& objects) {
    if (!check_upgrade(target, obj_name, objects)) return;
    auto text = read_text(source);
    if (!text) {
        log::error("Installed TLS file {} is missing; keeping {}", client_const::CTX_CERT,
                   source.string(), target.string());
        return;
    }
    replace_file(target, *text);
    // The checksum is taken from the written file, not from the text, so the next check_upgrade
    // compares like with like. Recording it before the write could mark an old file as current.
    objects.set_object(obj_name, get_checksum(target, "MD5"));
    log::info("Installed {} from {}", client_const::CTX_CERT, obj_name, source.string());
}

}  // namespace

InstalledTls installed_tls_files() {
    const fs::path dir =
        *build::kInstalledTlsDir ? fs::path(build::kInstalledTlsDir) : program_folder();
    return InstalledTls{dir / "tandril-install-key.pem", dir / "tandril-install-chain.pem",
                        dir / "tandril-install-ca.pem"};
}

// With no record the answer is true even if the contents already match, so a version's first run
// writes the file.
bool check_upgrade(const fs::path& target, const std::string& obj_name, VersionedObjects& objects) {
    auto md5 = get_checksum(target, "MD5");
    if (md5.empty()) return true;
    auto stored = objects.get_object(obj_name);
    return !stored || *stored != md5;
}

void upgrade(const InstalledTls& installed, const fs::path& key_path, const fs::path& cert_path,
             VersionedObjects& objects) {
    install_one(installed.key, key_path, client_const::PRIVATE_KEY_FNAME, objects);
    install_one(installed.chain, cert_path, client_const::CERT_FNAME, objects);
}

}  // namespace tandril::trust
