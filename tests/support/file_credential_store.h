#pragma once
// A credential store kept in one JSON file, for tests whose agent runs in
// more than one process in turn (a crash and the restart after it): the
// keystore's master key then outlives the process that created it, as it
// does in the operating system's store. Each write replaces the file
// atomically, so a process killed in the middle leaves the old entries.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "storage/credential_store.h"

namespace tandril::storage {

class FileCredentialStore final : public CredentialStore {
  public:
    explicit FileCredentialStore(std::filesystem::path file) : file_(std::move(file)) {}

    std::optional<std::string> get(const std::string& service,
                                   const std::string& account) override {
        const nlohmann::json entries = load();
        const auto it = entries.find(key(service, account));
        if (it == entries.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    }

    void set(const std::string& service, const std::string& account,
             const std::string& value) override {
        nlohmann::json entries = load();
        entries[key(service, account)] = value;
        const std::filesystem::path next = file_.string() + ".new";
        {
            std::ofstream out(next, std::ios::binary | std::ios::trunc);
            out << entries.dump();
            if (!out.flush()) throw CredentialStoreError("cannot write " + next.string());
        }
        std::filesystem::rename(next, file_);
    }

  private:
    static std::string key(const std::string& service, const std::string& account) {
        return service + "\n" + account;
    }
    nlohmann::json load() const {
        std::ifstream in(file_, std::ios::binary);
        if (!in) return nlohmann::json::object();
        std::stringstream text;
        text << in.rdbuf();
        nlohmann::json entries = nlohmann::json::parse(text.str(), nullptr, false);
        return entries.is_object() ? entries : nlohmann::json::object();
    }

    std::filesystem::path file_;
};

}  // namespace tandril::storage
