/*
 * Keeps credentials in a JSON array that is read from disk afresh on each call. get, set and erase
 * take the mutex, load the array and look the entry up by service and account; set and erase then
 * write the changed array back, or remove the file once it is empty. Nothing is cached between
 * calls, so a failed write leaves no stale state in memory.
 */
#include "storage/private_file_store.h"

#include <nlohmann/json.hpp>

#include <system_error>
#include <utility>

#include "core/files/file_bytes.h"

namespace tandril::storage {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The file: {"entries": [{"service": ..., "account": ..., "value": ...}]}.
json load(const fs::path& file) {
    std::error_code ec;
    // The link itself is examined, not its target, so a dangling link goes on to the read instead
    // of passing for an empty store.
    if (!fs::exists(fs::symlink_status(file, ec))) return json::array();
    std::string text;
    try {
        text = read_file_bytes(file);
    } catch (const fs::filesystem_error& e) {
        throw CredentialStoreError("Cannot read the key file " + file.string() + " (" +
                                   e.code().message() + ")");
    }
    // With exceptions off, text that does not parse gives a discarded value, which is no object
    // and so ends in the same error as a wrong layout.
    json doc = json::parse(text, nullptr, false);
    if (!doc.is_object() || !doc.contains("entries") || !doc["entries"].is_array()) {
        throw CredentialStoreError("The key file " + file.string() +
                                   " is damaged; remove it to start afresh (every account then "
                                   "signs in again)");
    }
    return doc["entries"];
}

json::iterator find(json& entries, const std::string& service, const std::string& account) {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->is_object() && it->value("service", "") == service &&
            it->value("account", "") == account)
            return it;
    }
    return entries.end();
}

void save(const fs::path& file, const json& entries) {
    try {
        replace_file(file, json{{"entries", entries}}.dump(1) + "\n");
    } catch (const fs::filesystem_error& e) {
        throw CredentialStoreError("Cannot write the key file " + file.string() + " (" +
                                   e.code().message() + ")");
    }
}

}  // namespace

PrivateFileStore::PrivateFileStore(fs::path file) : file_(std::move(file)) {}

std::optional<std::string> PrivateFileStore::get(const std::string& service,
                                                 const std::string& account) {
    std::lock_guard lock(mutex_);
    json entries = load(file_);
    const auto it = find(entries, service, account);
    // Looking up a missing "value" adds a null to the local copy, so such an entry reads as
    // absent.
    if (it == entries.end() || !(*it)["value"].is_string()) return std::nullopt;
    return (*it)["value"].get<std::string>();
}

void PrivateFileStore::set(const std::string& service, const std::string& account,
                           const std::string& value) {
    // The lock spans load to save; otherwise two threads could load the same array and one would
    // overwrite the other's change.
    std::lock_guard lock(mutex_);
    json entries = load(file_);
    if (auto it = find(entries, service, account); it != entries.end()) {
        (*it)["value"] = value;
    } else {
        entries.push_back({{"service", service}, {"account", account}, {"value", value}});
    }
    save(file_, entries);
}

void PrivateFileStore::erase(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    json entries = load(file_);
    const auto it = find(entries, service, account);
    if (it == entries.end()) return;
    entries.erase(it);
    // Erasing A from [A, B] saves [B]; erasing B next leaves nothing and removes the file, which
    // load() then treats as an empty store.
    if (!entries.empty()) {
        save(file_, entries);
        return;
    }
    std::error_code ec;
    fs::remove(file_, ec);
    if (ec) {
        throw CredentialStoreError("Cannot remove the key file " + file_.string() + " (" +
                                   ec.message() + ")");
    }
}

}  // namespace tandril::storage
