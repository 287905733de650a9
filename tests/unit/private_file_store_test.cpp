// The owner-only file that holds the token store's master key on a desktop
// without a keyring.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <sys/stat.h>

#include "storage/private_file_store.h"
#include "test_support.h"

namespace tandril::storage {
namespace {

namespace fs = std::filesystem;

TEST(PrivateFileStore, KeepsEntriesOwnerOnlyAndGoesWithTheLastOne) {
    test::TempDir dir;
    const fs::path file = dir / "keys.json";
    PrivateFileStore store(file);
    EXPECT_FALSE(store.get("svc", "a"));
    EXPECT_FALSE(fs::exists(file)) << "reading makes no file";

    // Even a permissive umask gives an owner-only file.
    const mode_t old_mask = ::umask(0);
    store.set("svc", "a", "one");
    ::umask(old_mask);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    store.set("svc", "b", "two");
    store.set("svc", "a", "three");
    EXPECT_EQ(store.get("svc", "a"), "three");
    EXPECT_EQ(store.get("svc", "b"), "two");
    EXPECT_FALSE(store.get("other", "a"));

    // A second object on the same file (the next start) reads the same.
    EXPECT_EQ(PrivateFileStore(file).get("svc", "b"), "two");

    store.erase("svc", "a");
    EXPECT_FALSE(store.get("svc", "a"));
    EXPECT_TRUE(fs::exists(file));
    store.erase("svc", "missing");
    store.erase("svc", "b");
    EXPECT_FALSE(fs::exists(file));
    store.erase("svc", "b");  // nothing left: nothing to do
}

TEST(PrivateFileStore, DamagedFileIsAnErrorNeverOverwritten) {
    test::TempDir dir;
    const fs::path file = dir / "keys.json";
    for (const char* content : {"", "not json", "[]", R"({"entries": 5})"}) {
        SCOPED_TRACE(content);
        test::write_file(file, content);
        PrivateFileStore store(file);
        EXPECT_THROW(store.get("svc", "a"), CredentialStoreError);
        EXPECT_THROW(store.set("svc", "a", "new key"), CredentialStoreError);
        EXPECT_EQ(test::read_file(file), content);
    }
}

}  // namespace
}  // namespace tandril::storage
