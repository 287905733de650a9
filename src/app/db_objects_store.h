#pragma once
// The database's version-scoped objects as the store that TLS installation
// records its file checksums in.

#include "storage/db.h"
#include "trust/installed_tls.h"

namespace tandril::storage {

class DbObjectsStore final : public trust::VersionedObjects {
  public:
    explicit DbObjectsStore(Database& db) : db_(db) {}
    std::optional<std::string> get_object(const std::string& name) override {
        return db_.get_object(name);
    }
    void set_object(const std::string& name, const std::string& value) override {
        db_.set_object(name, value);
    }

  private:
    Database& db_;
};

}  // namespace tandril::storage
