// Linux: NSS databases ("sql:" format, cert9.db) in the places browsers keep
// them, changed with NSS's own certutil (package libnss3-tools, a dependency
// of the Linux package), run without a shell.

#include <algorithm>
#include <cctype>
#include <exception>
#include <system_error>

#include "core/files/file_bytes.h"
#include "core/log/log.h"
#include "core/os/program_output_posix.h"
#include "trust/browser_trust.h"
#include "trust/log_tag.h"

namespace tandril::trust {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCertutil = "certutil";
// Several certificates may share a nickname; a handful is all a database
// ever gathers under ours.
constexpr int kMaxStaleCopies = 8;

bool has_database(const fs::path& dir) {
    std::error_code ec;
    return fs::is_regular_file(dir / "cert9.db", ec);
}

// Where Chromium (Debian's and the snap) and Firefox (each profile, Debian's
// and the snap) keep their databases.
std::vector<fs::path> databases(const fs::path& home) {
    std::vector<fs::path> out;
    for (const fs::path& dir :
         {home / ".pki" / "nssdb", home / "snap" / "chromium" / "current" / ".pki" / "nssdb"}) {
        if (has_database(dir)) out.push_back(dir);
    }
    for (const fs::path& profiles :
         {home / ".mozilla" / "firefox",
          home / "snap" / "firefox" / "common" / ".mozilla" / "firefox"}) {
        std::error_code ec;
        std::vector<fs::path> found;
        for (fs::directory_iterator it(profiles, ec), end; !ec && it != end; it.increment(ec)) {
            if (has_database(it->path())) found.push_back(it->path());
        }
        std::sort(found.begin(), found.end());
        out.insert(out.end(), found.begin(), found.end());
    }
    return out;
}

std::string without_blanks(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (!std::isspace(static_cast<unsigned char>(c))) out += c;
    }
    return out;
}

ProgramOutput certutil(const fs::path& db, std::vector<std::string> args) {
    std::vector<std::string> argv{kCertutil, "-d", "sql:" + db.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv);
}

// True when the database changed.
bool trust_in(const fs::path& db, const fs::path& ca_file, const std::string& ca_pem,
              const std::string& nickname) {
    auto listed = certutil(db, {"-L", "-n", nickname, "-a"});
    if (listed.exit_status == 0 && without_blanks(listed.output).find(ca_pem) != std::string::npos)
        return false;
    // An older CA under our name (the machine's CA was made anew): out.
    for (int i = 0; listed.exit_status == 0 && i < kMaxStaleCopies; ++i) {
        if (certutil(db, {"-D", "-n", nickname}).exit_status != 0) break;
        listed = certutil(db, {"-L", "-n", nickname});
    }
    const auto added = certutil(db, {"-A", "-n", nickname, "-t", "C,,", "-i", ca_file.string()});
    if (added.exit_status != 0) {
        log::warn("Cannot add the installation's CA to {}: {}", client_const::CTX_CERT, db.string(),
                  without_blanks(added.output).empty() ? "certutil failed" : added.output);
        return false;
    }
    log::info("Added the installation's CA to the browser certificate database {}",
              client_const::CTX_CERT, db.string());
    return true;
}

}  // namespace

std::vector<fs::path> trust_installation_ca(const fs::path& ca_file, const std::string& nickname,
                                            const fs::path& home) {
    std::vector<fs::path> changed;
    std::error_code ec;
    if (!fs::is_regular_file(ca_file, ec)) return changed;
    std::string ca_pem;
    try {
        ca_pem = without_blanks(read_file_bytes(ca_file));
    } catch (const std::exception& e) {
        log::warn("Cannot read the installation's CA {}: {}", client_const::CTX_CERT,
                  ca_file.string(), e.what());
        return changed;
    }
    for (const fs::path& db : databases(home)) {
        try {
            if (trust_in(db, ca_file, ca_pem, nickname)) changed.push_back(db);
        } catch (const std::system_error& e) {
            // certutil is missing: no database can be changed.
            log::warn("Cannot check the browser certificate databases: {}", client_const::CTX_CERT,
                      e.what());
            break;
        }
    }
    return changed;
}

}  // namespace tandril::trust
