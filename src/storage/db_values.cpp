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
// cipher's at-rest form, keyed by the owner's device identity. The cipher
// runs outside the database lock: it may ask the credential store for its
// key, a D-Bus or keychain round trip that every other database user would
// otherwise wait for.
std::optional<std::string> Database::get_cookies(std::int64_t local_user_id) {
    std::string stored;
    std::string device_id;
    std::shared_ptr<ValueCipher> cipher;
    {
        Guard guard(database_lock());
        Statement query(connection_, "SELECT cookies FROM cookies WHERE local_user_id = ?1");
        query.bind_all(local_user_id);
        if (!query.step()) return std::nullopt;
        stored = query.text(0);
        device_id = device_id_of(local_user_id);
        cipher = cipher_;
    }
    return cipher->decrypt(device_id, stored);
}

void Database::set_cookies(std::int64_t local_user_id, const std::string& cookies) {
    std::string device_id;
    std::shared_ptr<ValueCipher> cipher;
    {
        Guard guard(database_lock());
        device_id = device_id_of(local_user_id);
        cipher = cipher_;
    }
    const std::string stored = cipher->encrypt(device_id, cookies);
    Guard guard(database_lock());
    Statement(connection_, "INSERT OR REPLACE INTO cookies VALUES (?1, ?2)")
        .bind_all(Blob{stored}, local_user_id)
        .run();
}

int Database::encrypt_plain_cookies() {
    struct PlainRow {
        std::int64_t local_user_id;
        std::string device_id;
        std::string cookies;
    };
    std::vector<PlainRow> plain;
    std::shared_ptr<ValueCipher> cipher;
    {
        Guard guard(database_lock());
        {
            Statement query(connection_, "SELECT local_user_id, cookies FROM cookies");
            while (query.step()) {
                std::string stored = query.text(1);
                // Older versions wrote the JSON object itself; the at-rest form
                // never starts with "{".
                if (!stored.empty() && stored.front() == '{')
                    plain.push_back({query.integer(0), {}, std::move(stored)});
            }
        }
        for (auto& row : plain) row.device_id = device_id_of(row.local_user_id);
        cipher = cipher_;
    }
    int converted = 0;
    for (const auto& row : plain) {
        const std::string stored = cipher->encrypt(row.device_id, row.cookies);
        Guard guard(database_lock());
        // Only if the row still holds what was read: cookies set meanwhile
        // are newer (and already in the at-rest form) and stay. Older
        // versions stored text, this one a blob; the cast compares bytes.
        Statement(connection_,
                  "UPDATE cookies SET cookies = ?1 WHERE local_user_id = ?2 "
                  "AND CAST(cookies AS BLOB) = ?3")
            .bind_all(Blob{stored}, row.local_user_id, Blob{row.cookies})
            .run();
        converted += static_cast<int>(connection_.changes());
    }
    return converted;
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
