// Domain statements as a domain serves them and the database caches them:
// the statement's JSON, the signature's Base64 and DER, the subject's compact
// form that the signature covers, its rules (expiry, the three members), the
// host names of origins and URLs, and the answer of the cached statement for
// a name. The statement is handed over as the fetch would have stored it:
// nothing is fetched (the check runs with fetching off).
//
// Input: one byte of choices, the origin on the first line, the name
// checked on the second, then the statement's body.
//   bit 0  sign the subject with the key the check trusts, so that the
//          rules after the signature are reached
//   bit 1  the check is asked with a `cau` (bit 2 its value)
//   bit 3  no origin: the name itself names the cached statement
//   bit 4  the "domain_cau_check" setting is on

#include <botan/auto_rng.h>
#include <botan/base64.h>
#include <botan/ec_group.h>
#include <botan/ecdsa.h>
#include <botan/pubkey.h>
#include <botan/x509_key.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/os/clock.h"
#include "engine/bus.h"
#include "fuzz_input.h"
#include "storage/db.h"
#include "trust/domain_signature.h"
#include "trust/url_host.h"

namespace {

using namespace tandril;
using tandril::fuzz::expect;

constexpr std::int64_t NOW = 1700000000;

struct Rig {
    Rig()
        : key(rng, Botan::EC_Group("secp384r1")),
          folder(make_folder()),
          db(folder / "brolda_edit.db", "2.4.8"),
          verifier(Botan::X509::PEM_encode(key)),
          plain(db, bus, clock, settings(false)),
          cau_checked(db, bus, clock, settings(true)) {
        db.create();
    }
    ~Rig() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    static std::filesystem::path make_folder() {
        // On tmpfs where there is one: every check writes the database.
        std::string base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
        std::string pattern = base + "/tandril-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) std::abort();
        return pattern;
    }
    trust::DomainSignatureSettings settings(bool cau_check) const {
        trust::DomainSignatureSettings s;
        s.domains.cau_check = cau_check;
        s.public_key_pem = Botan::X509::PEM_encode(key);
        return s;
    }
    std::string sign(const std::string& message) {
        Botan::PK_Signer signer(key, rng, "EMSA1(SHA-384)", Botan::DER_SEQUENCE);
        return Botan::base64_encode(signer.sign_message(
            reinterpret_cast<const std::uint8_t*>(message.data()), message.size(), rng));
    }

    Botan::AutoSeeded_RNG rng;
    Botan::ECDSA_PrivateKey key;
    std::filesystem::path folder;
    storage::Database db;
    Bus bus;
    ManualClock clock;
    trust::StatementVerifier verifier;
    trust::DomainSignature plain;
    trust::DomainSignature cau_checked;
};

// The verifier's verdict; nothing when it can't judge the statement.
std::optional<bool> verdict(const trust::StatementVerifier& verifier, const std::string& signature,
                            const Json& subject) {
    try {
        return verifier.check_signature(signature, subject, NOW, false);
    } catch (const trust::StatementError&) {
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Rig rig;
    fuzz::Input input(data, size);
    const std::uint8_t choices = input.take_byte();
    const std::string origin_text = input.take_line();
    const std::string name = input.take_line();
    const Json body = Json::parse(input.take_rest(), nullptr, false);

    const std::optional<std::string> origin =
        (choices & 0x08) ? std::nullopt : std::optional<std::string>(origin_text);
    trust::url_host_name(origin_text);
    const std::optional<std::string> host = trust::url_host_name(name);

    // What the fetch keeps of an answer: a text "signature" and a "subject".
    if (!body.is_object() || !body.contains("subject") || !body.contains("signature") ||
        !body["signature"].is_string())
        return 0;
    const Json& subject = body["subject"];
    std::string signature = body["signature"].get<std::string>();
    if ((choices & 0x01) && subject.is_object()) signature = rig.sign(compact_json(subject));

    // The cache keeps the subject in its Python form and reads it back; a
    // statement that verified when fetched still verifies from the cache.
    const std::string stored = python_json(subject);
    const Json reread = Json::parse(stored, nullptr, false);
    expect(!reread.is_discarded(), "the stored subject reads back");
    if (verdict(rig.verifier, signature, subject) == true)
        expect(verdict(rig.verifier, signature, reread) == true,
               "a verified subject still verifies from the cache");

    const std::string key = origin.value_or(name);
    rig.db.add_domain(trust::BROLDA_PUBLIC_KEY_REVISION, signature, stored, key);
    trust::DomainSignature& check = (choices & 0x10) ? rig.cau_checked : rig.plain;
    const std::optional<bool> cau =
        (choices & 0x02) ? std::optional<bool>((choices & 0x04) != 0) : std::nullopt;
    try {
        if (check.check_domain(origin, name, cau, NOW, /*fetch=*/false))
            expect(host.has_value(), "a trusted name has a host");
    } catch (const trust::StatementError&) {
        // A statement that cannot be judged: validate() logs it and says no.
    }
    rig.db.delete_domain(key);
    return 0;
}
