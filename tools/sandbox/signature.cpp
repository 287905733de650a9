/*
 * Builds the signed JSON statements that host names publish and lets callers distort them on
 * purpose. The signer loads one private key at construction and serves signatures to the
 * statements class, which holds it and the clock by reference, so both must outlive it. A response
 * is assembled from the alias map, the clock and a possible override, then serialised, signed and
 * wrapped. Each of the two classes has its own mutex: one covers the maps, the other covers
 * signing.
 */
#include "signature.h"

#include "util.h"

#include <botan/auto_rng.h>
#include <botan/base64.h>
#include <botan/data_src.h>
#include <botan/pk_keys.h>
#include <botan/pkcs8.h>
#include <botan/pubkey.h>

#include <fstream>
#include <stdexcept>

namespace tandril::sandbox {

using ojson = nlohmann::ordered_json;

std::string compact_json(const ojson& value) {
    return value.dump(-1, ' ', true);
}

DomainSigner::DomainSigner(const std::string& key_file)
    : rng_(std::make_unique<Botan::AutoSeeded_RNG>()) {
    std::ifstream in(key_file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the signing key " + key_file);
    std::string pem = slurp(in);
    Botan::DataSource_Memory source(pem);
    key_ = Botan::PKCS8::load_key(source);
    if (!key_ || key_->algo_name() != "ECDSA")
        throw std::runtime_error("the signing key is not an ECDSA key: " + key_file);
}

// Defined here because the header only forward-declares the Botan types, and unique_ptr needs the
// complete types to delete them.
DomainSigner::~DomainSigner() = default;

std::string DomainSigner::sign_base64(const std::string& message) const {
    // ECDSA draws random data for each signature, and the generator is shared by every caller of
    // this const method, so calls take turns.
    std::lock_guard lock(mutex_);
    Botan::PK_Signer signer(*key_, *rng_, "EMSA1(SHA-384)", Botan::DER_SEQUENCE);
    auto sig = signer.sign_message(reinterpret_cast<const uint8_t*>(message.data()), message.size(),
                                   *rng_);
    return Botan::base64_encode(sig);
}

DomainStatements::DomainStatements(const DomainSigner& signer, const Clock& clock,
                                   std::map<std::string, std::string> access_hosts, int64_t ttl_s)
    : signer_(signer), clock_(clock), access_hosts_(std::move(access_hosts)), ttl_s_(ttl_s) {}

bool DomainStatements::knows(const std::string& host) const {
    std::lock_guard lock(mutex_);
    return access_hosts_.count(host) > 0;
}

void DomainStatements::add_host(const std::string& host, const std::string& access_host) {
    std::lock_guard lock(mutex_);
    access_hosts_[host] = access_host;
}

std::string DomainStatements::response_body(const std::string& host) const {
    StatementOverride over;
    ojson subject;
    {
        // The lock covers only the map lookups. The override is copied out, so the slower signing
        // runs without blocking other hosts.
        std::lock_guard lock(mutex_);
        if (auto it = overrides_.find(host); it != overrides_.end()) over = it->second;
        subject["expiration"] = clock_.now_s() + ttl_s_;
        subject["url"] = host;
        // The count check comes first because at() throws for an unknown host, and operator[]
        // would insert and is not usable in a const method.
        subject["accessUrl"] = access_hosts_.count(host) ? access_hosts_.at(host) : "";
    }
    // An override replaces the whole subject, so neither the computed expiration nor the alias
    // survives unless the override repeats it.
    if (over.subject) subject = *over.subject;
    std::string message = compact_json(subject);
    std::string signature = signer_.sign_base64(message);
    if (over.tamper) {
        // Change the signed content after signing but keep it plausible, so
        // only the signature check can tell.
        auto exp = subject.find("expiration");
        // An expiration of 5000 is sent as 5001 under the signature made for 5000. A subject
        // without an integer expiration gets an extra member instead, so the content differs in
        // either case.
        if (exp != subject.end() && exp->is_number_integer()) {
            *exp = exp->get<int64_t>() + 1;
        } else {
            subject["tampered"] = true;
        }
    }
    return compact_json(ojson{{"subject", subject}, {"signature", signature}});
}

void DomainStatements::set_override(const std::string& host, StatementOverride value) {
    std::lock_guard lock(mutex_);
    overrides_[host] = std::move(value);
}

void DomainStatements::clear_overrides() {
    std::lock_guard lock(mutex_);
    overrides_.clear();
}

nlohmann::json DomainStatements::describe() const {
    std::lock_guard lock(mutex_);
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [host, access] : access_hosts_) {
        // Only hosts in the alias map are reported; an override set for some other host does not
        // show up here.
        auto it = overrides_.find(host);
        out[host] = {{"accessUrl", access},
                     {"ttl", ttl_s_},
                     {"overridden", it != overrides_.end() && it->second.subject.has_value()},
                     {"tamper", it != overrides_.end() && it->second.tamper}};
    }
    return out;
}

}  // namespace tandril::sandbox
