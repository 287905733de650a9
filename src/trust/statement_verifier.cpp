#include "trust/statement_verifier.h"

#include <botan/base64.h>
#include <botan/data_src.h>
#include <botan/exceptn.h>
#include <botan/pubkey.h>
#include <botan/x509_key.h>

#include <cctype>
#include <vector>

#include "core/log/log.h"
#include "core/log/log_tag.h"

namespace tandril::trust {

namespace {

using client_const::CTX_UTIL;

// The statement's padding and hash: ECDSA over SHA-384.
constexpr const char* EMSA = "EMSA1(SHA-384)";

bool is_empty_member(const Json& value) {
    return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty());
}

std::vector<std::uint8_t> decode_base64(const std::string& text) {
    const std::string cleaned = base64_alphabet_only(text);
    try {
        Botan::secure_vector<std::uint8_t> bytes = Botan::base64_decode(cleaned);
        return {bytes.begin(), bytes.end()};
    } catch (const Botan::Exception& e) {
        throw StatementError(std::string("the signature is not Base64: ") + e.what());
    }
}

}  // namespace

std::string base64_alphabet_only(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=') {
            out += c;
        }
    }
    return out;
}

StatementVerifier::StatementVerifier(const std::string& public_key_pem) {
    try {
        Botan::DataSource_Memory source(public_key_pem);
        key_.reset(Botan::X509::load_key(source));
    } catch (const Botan::Exception& e) {
        throw std::invalid_argument(std::string("the signature key does not load: ") + e.what());
    }
    if (!key_ || key_->algo_name() != "ECDSA") {
        throw std::invalid_argument("the signature key is not an ECDSA key");
    }
}

StatementVerifier::~StatementVerifier() = default;

bool StatementVerifier::verifies(const std::string& message, const std::string& signature,
                                 bool log_refusals) const {
    // Every request of a page carries its Origin, and the cached statement
    // is checked each time; an ECDSA verification costs about half a
    // millisecond. A (message, signature) pair that verified once always
    // will under the same key, so good pairs are remembered (bad ones are
    // not: they are deleted from the cache and never asked about again).
    const std::string key = signature + '\n' + message;
    {
        std::lock_guard lock(verified_mutex_);
        if (verified_.count(key) != 0) return true;
    }
    const std::vector<std::uint8_t> der = decode_base64(signature);
    try {
        Botan::PK_Verifier verifier(*key_, EMSA, Botan::DER_SEQUENCE);
        if (verifier.verify_message(reinterpret_cast<const std::uint8_t*>(message.data()),
                                    message.size(), der.data(), der.size())) {
            std::lock_guard lock(verified_mutex_);
            // Statements are few (one per service page); the bound only keeps
            // a misbehaving server from growing it without end.
            if (verified_.size() >= MAX_REMEMBERED) verified_.clear();
            verified_.insert(key);
            return true;
        }
        if (log_refusals)
            log::warn("Domain signature is invalid for {!r} subject", CTX_UTIL, message);
    } catch (const Botan::Exception&) {
        if (log_refusals) log::exception("Domain signature could not be verified", CTX_UTIL);
    }
    return false;
}

bool StatementVerifier::check_signature(const std::string& signature, const Json& subject,
                                        std::int64_t ts, bool log_refusals) const {
    if (!subject.is_object()) throw StatementError("the domain subject is not a JSON object");
    if (!verifies(compact_json(subject), signature, log_refusals)) return false;

    const auto expiration = subject.find("expiration");
    const auto access_url = subject.find("accessUrl");
    const auto url = subject.find("url");
    if (expiration == subject.end() || access_url == subject.end() || url == subject.end()) {
        if (log_refusals)
            log::warn("Domain signature is missing at least one of mandatory fields", CTX_UTIL);
        return false;
    }
    if (!expiration->is_number()) {
        throw StatementError("the domain subject's expiration is not a number");
    }
    if (expiration->get<double>() < static_cast<double>(ts)) {
        if (log_refusals) log::info("Domain signature is expired", CTX_UTIL);
        return false;
    }
    if (is_empty_member(*access_url) && is_empty_member(*url)) {
        if (log_refusals) log::warn("Domain signature is empty", CTX_UTIL);
        return false;
    }
    return true;
}

}  // namespace tandril::trust
