// Cached domain signatures, cookies per user and version-scoped objects.

#include "storage/db.h"

namespace tandril::storage {

std::optional<DomainRow> Database::get_domain(const std::string& origin) {
    Guard guard(database_lock());
    Statement query(connection_,
                    "SELECT revision, signature, subject, origin FROM domains WHERE origin = ?1");
    query.bind_all(origin);
    if (!query.step()) return std::nullopt;
    return DomainRow{query.integer(0), query.text(1), query.text(2), query.text(3)};
}

void Database::add_domain(std::int64_t revision, const std::string& signature,
                          const std::string& subject, const std::string& origin) {
    Guard guard(database_lock());
    Statement(connection_, "INSERT OR REPLACE INTO domains VALUES (?1, ?2, ?3, ?4)")
        .bind_all(revision, signature, subject, origin)
        .run();
}

void Database::delete_domain(const std::string& origin) {
    Guard guard(database_lock());
    Statement(connection_, "DELETE FROM domains WHERE origin = ?1").bind_all(origin).run();
}

// Cookies carry the user's session with the CFS, so they are kept in the
// cipher's at-rest form, keyed by the owner's device identity.
std::optional<std::string> Database::get_cookies(std::int64_t local_user_id) {
    Guard guard(database_lock());
    Statement query(connection_, "SELECT cookies FROM cookies WHERE local_user_id = ?1");
    query.bind_all(local_user_id);
    if (!query.step()) return std::nullopt;
    std::string stored = query.text(0);
    return cipher_->decrypt(device_id_of(local_user_id), stored);
}

void Database::set_cookies(std::int64_t local_user_id, const std::string& cookies) {
    Guard guard(database_lock());
    std::string stored = cipher_->encrypt(device_id_of(local_user_id), cookies);
    Statement(connection_, "INSERT OR REPLACE INTO cookies VALUES (?1, ?2)")
        .bind_all(Blob{stored}, local_user_id)
        .run();
}

int Database::encrypt_plain_cookies() {
    Guard guard(database_lock());
    std::vector<std::pair<std::int64_t, std::string>> plain;
    {
        Statement query(connection_, "SELECT local_user_id, cookies FROM cookies");
        while (query.step()) {
            std::string stored = query.text(1);
            // Older versions wrote the JSON object itself; the at-rest form
            // never starts with "{".
            if (!stored.empty() && stored.front() == '{')
                plain.emplace_back(query.integer(0), stored);
        }
    }
    for (const auto& [id, cookies] : plain) set_cookies(id, cookies);
    return static_cast<int>(plain.size());
}

std::optional<std::string> Database::get_object(const std::string& name) {
    Guard guard(database_lock());
    Statement query(connection_,
                    "SELECT value FROM objects WHERE name = ?1 AND version = ?2 LIMIT 1");
    query.bind_all(name, version_);
    if (!query.step()) return std::nullopt;
    return query.optional_text(0);
}

void Database::set_object(const std::string& name, const std::string& value) {
    Guard guard(database_lock());
    Statement(connection_, "INSERT OR REPLACE INTO objects VALUES (?1, ?2, ?3)")
        .bind_all(value, name, version_)
        .run();
}

}  // namespace tandril::storage
