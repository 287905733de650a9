// The local database on real SQLite files: layout, first-row rules, nulls for
// missing values, replacement, version scoping, opening failures.

#include "storage/db.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/db_objects_store.h"
#include "core/log/log.h"
#include "memory_credential_store.h"
#include "storage/db_keystore_cipher.h"
#include "storage/db_token_rows.h"
#include "storage/keystore.h"
#include "storage/sqlite_handle.h"
#include "test_support.h"

namespace tandril::storage {
namespace {

using test::TempDir;

// Rows of the objects table are tied to this version. The test on version scoping opens the same
// file under 2.5.0 to look like an upgrade.
constexpr const char* VERSION = "2.4.8";

// Gives each test a new database file with the full layout. The order of the members matters:
// path_ is built from dir_ and db_ from path_, and in reverse the database is closed before its
// folder is deleted.
class DbTest : public ::testing::Test {
  protected:
    DbTest() : path_(dir_ / "brolda_edit.db"), db_(path_, VERSION) {
        db_.create();
        db_.alter();
        // Replaces the look at the real file by fixed answers: one constant time and "sum:" plus
        // the path. Tests can thus add files that do not exist on disk and still know what is
        // filled in.
        db_.set_file_facts({[](const std::filesystem::path&) { return std::int64_t{1700000000}; },
                            [](const std::filesystem::path& p) { return "sum:" + p.string(); }});
    }

    // A second, raw connection to look at what is really stored.
    std::string scalar(const std::string& sql) {
        // Returns the first column of the first row as text. The marker for a missing row keeps
        // "no row" apart from a row that holds empty text. The connection closes on return, so it
        // holds no lock while db_ goes on working.
        Connection raw(path_);
        Statement query(raw, sql);
        return query.step() ? query.text(0) : std::string("<no row>");
    }

    TempDir dir_;
    std::filesystem::path path_;
    Database db_;
};

// ---- layout ---------------------------------------------------------------

struct TableLayout {
    const char* table;
    std::vector<std::pair<std::string, std::string>> columns;  // name, declared type
};

// An empty type means the column is declared without one. SQLite then stores a value in the class
// it was bound with and converts nothing, which the test on storage classes relies on.
const TableLayout kLayouts[] = {
    {"user",
     {{"storage_type", ""},
      {"username", ""},
      {"fs_url", ""},
      {"access_token", ""},
      {"details", ""},
      {"local_user_id", "INTEGER"}}},
    {"fsfile",
     {{"local_path", ""},
      {"fs_path", ""},
      {"mtime", ""},
      {"checksum", ""},
      {"status", ""},
      {"fs_refresh", ""},
      {"lock_token", ""},
      {"local_user_id", ""},
      {"local_file_token", ""}}},
    {"domains", {{"revision", ""}, {"signature", ""}, {"subject", ""}, {"origin", ""}}},
    {"cookies", {{"cookies", ""}, {"local_user_id", "INTEGER"}}},
    {"objects", {{"value", ""}, {"name", ""}, {"version", ""}}},
};

// DbTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class DbLayoutTest : public DbTest, public ::testing::WithParamInterface<TableLayout> {};

TEST_P(DbLayoutTest, ColumnsInOrderWithDeclaredTypes) {
    const TableLayout& layout = GetParam();
    Connection raw(path_);
    Statement info(raw, std::string("PRAGMA table_info(") + layout.table + ")");
    std::vector<std::pair<std::string, std::string>> seen;
    while (info.step()) seen.emplace_back(info.text(1), info.text(2));
    EXPECT_EQ(seen, layout.columns);
}

INSTANTIATE_TEST_SUITE_P(Tables, DbLayoutTest, ::testing::ValuesIn(kLayouts),
                         [](const auto& p) { return std::string(p.param.table); });

TEST_F(DbTest, KeysAndStorageClasses) {
    // The pk value is the column's place within the primary key, counted from 1, and is 0 for
    // columns outside it. The key of objects is thus the name first and then the version, although
    // value is the first column.
    EXPECT_EQ(scalar("SELECT group_concat(name) FROM pragma_table_info('objects') WHERE pk > 0 "
                     "ORDER BY pk"),
              "name,version");
    EXPECT_EQ(scalar("SELECT name FROM pragma_table_info('domains') WHERE pk > 0"), "origin");
    // The table information does not show AUTOINCREMENT, so the stored CREATE statement is
    // searched. With it SQLite does not give the id of a deleted user to a new one.
    EXPECT_NE(scalar("SELECT sql FROM sqlite_master WHERE name = 'user'").find("AUTOINCREMENT"),
              std::string::npos);
    EXPECT_EQ(scalar("SELECT count(*) FROM pragma_foreign_key_list('fsfile')"), "1");
    EXPECT_EQ(scalar("SELECT count(*) FROM pragma_foreign_key_list('cookies')"), "1");

    // Adds one row to each of three tables through the public methods, so that the checks below
    // see what the code binds and not what a test statement would.
    auto id = db_.add_cfs_user("ann", "https://acme.localhost", "dev-1");
    db_.add_file("/tmp/a.txt", "/a.txt", *id, {.mtime = 5, .checksum = "c"});
    db_.set_cookies(*id, "{}");
    EXPECT_EQ(scalar("SELECT typeof(mtime) || typeof(local_user_id) || typeof(local_file_token) "
                     "|| typeof(status) FROM fsfile"),
              "integerintegerintegertext");
    // Cookies are bound as a blob. Test code that writes to this table directly wraps its values
    // in Blob to match.
    EXPECT_EQ(scalar("SELECT typeof(cookies) FROM cookies"), "blob");
    EXPECT_EQ(scalar("SELECT typeof(access_token) FROM user"), "null");
}

// Both calls run at each start on a file that may be in use already, so repeating them must
// neither fail nor empty a table.
TEST_F(DbTest, CreateOnAnExistingDatabaseKeepsRows) {
    db_.add_domain(1, "sig", "{}", "https://acme.localhost");
    db_.create();
    db_.alter();
    EXPECT_TRUE(db_.get_domain("https://acme.localhost"));
}

// ---- users ------------------------------------------------------------------

TEST_F(DbTest, FirstRowOfAUserPairWins) {
    // The second call does insert a row, as the count of 2 shows, but it returns the id of the
    // first. Lookups by user and URL go on answering with the first row, so dev-1 stays the device
    // identity.
    auto first = db_.add_cfs_user("ann", "https://acme.localhost", "dev-1");
    auto second = db_.add_cfs_user("ann", "https://acme.localhost", "dev-2");
    ASSERT_TRUE(first);
    EXPECT_EQ(second, first);
    EXPECT_EQ(db_.get_cfs_local_user_id("ann", "https://acme.localhost"), first);
    EXPECT_EQ(db_.get_uuid("ann", "https://acme.localhost"), "dev-1");
    EXPECT_EQ(db_.get_all_cfs_users().size(), 2u);
    // The ids in a new file are consecutive, so the second row is the one after the first; its own
    // identity dev-2 was stored although lookups by pair do not reach it.
    EXPECT_EQ(db_.get_user_details(*first + 1)->details, "dev-2");
}

TEST_F(DbTest, UserRowsAndDeviceIdentity) {
    auto id = db_.add_cfs_user("ann", "https://acme.localhost", "dev-1");
    db_.add_cfs_user("bob", "https://acme.localhost", "dev-2");
    // The token is set by device identity and not by user id. The row of dev-2 must stay without
    // one, which is checked below.
    db_.update_user_with_device_id(std::string("enc-token"), "dev-1");

    UserRow row = *db_.get_user_details(*id);
    EXPECT_EQ(row.storage_type, "CFS");
    EXPECT_EQ(row.username, "ann");
    EXPECT_EQ(row.fs_url, "https://acme.localhost");
    EXPECT_EQ(row.access_token, "enc-token");
    EXPECT_EQ(row.details, "dev-1");

    DeviceUser owner = db_.get_user_with_device_id("dev-1");
    EXPECT_EQ(owner.username, "ann");
    EXPECT_EQ(owner.access_token, "enc-token");
    EXPECT_EQ(db_.get_user_with_device_id("dev-2").access_token, std::nullopt);
    // The argument filters on the storage type. add_cfs_user stores "CFS", so any other type finds
    // nothing.
    EXPECT_TRUE(db_.get_all_cfs_users("OTHER").empty());
}

TEST_F(DbTest, EmptyDeviceIdentityReadsAsNullAndIsLogged) {
    // The log has a folder of its own, so the searches below cannot match entries from other
    // tests.
    TempDir logs;
    log::init(log::INFO_LEVEL, logs.path(), {.redirect_stderr = false});
    auto id = db_.add_cfs_user("ann", "https://acme.localhost", "");
    // The row exists but its identity is empty text. That is reported as missing, with the same
    // log message as for a user who has no row.
    EXPECT_EQ(db_.get_uuid("ann", "https://acme.localhost"), std::nullopt);
    EXPECT_EQ(db_.get_cfs_local_user_id("nobody", "https://acme.localhost"), std::nullopt);
    // Shut down before error.log is read, so the checks do not depend on when entries are written
    // out.
    log::shutdown();

    std::string text = test::read_file(logs.path() / "error.log");
    EXPECT_NE(text.find("Row inserted for user: ann with row id: " + std::to_string(*id)),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Column not found for user: ann and filestore: 'https://acme.localhost'"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Column not found for user: nobody"), std::string::npos) << text;
}

// Values that could change a statement built from text are stored as they are.
TEST_F(DbTest, ValuesNeverBecomeSql) {
    // Pasted into an INSERT, this would end the value list, drop the user table and turn the rest
    // into a comment. As a bound value it is merely an odd name that must come back unchanged.
    const std::string evil = "x'); DROP TABLE user; --";
    auto id = db_.add_cfs_user(evil, evil, evil);
    EXPECT_EQ(db_.get_uuid(evil, evil), evil);
    EXPECT_EQ(db_.get_user_details(*id)->username, evil);
}

// ---- files ------------------------------------------------------------------

TEST_F(DbTest, AddFileFillsMissingFieldsAndKeepsItsToken) {
    // No user 7 has been added, and the insert still succeeds although fsfile declares a foreign
    // key. Time and checksum are left out, so they come from the fixed answers of the fixture.
    std::uint32_t token = db_.add_file("/tmp/a.txt", "/a.txt", 7);
    FileRow row = *db_.get_file("/tmp/a.txt", 7);
    EXPECT_EQ(row.mtime, 1700000000);
    EXPECT_EQ(row.checksum, "sum:/tmp/a.txt");
    EXPECT_EQ(row.status, FileStatus::Default);
    EXPECT_EQ(row.refresh, RefreshFlag::None);
    EXPECT_EQ(row.lock, HeldLock::none());
    EXPECT_EQ(row.local_file_token, token);
    // Joining anything with null gives null in SQL, so the result "||" proves that all three
    // columns hold empty text and not null.
    EXPECT_EQ(scalar("SELECT status || '|' || fs_refresh || '|' || lock_token FROM fsfile"), "||");

    // An update replaces path, time, checksum and state together but must leave the local file
    // token alone, as checked below.
    db_.update_file("/tmp/a.txt", "/b.txt", 7,
                    {.mtime = 9,
                     .checksum = "c2",
                     .status = FileStatus::Locked,
                     .refresh = RefreshFlag::Required,
                     .lock = HeldLock::server_token("L")});
    row = *db_.get_file("/tmp/a.txt", 7);
    EXPECT_EQ(row.cfs_path, "/b.txt");
    EXPECT_EQ(row.mtime, 9);
    EXPECT_EQ(row.checksum, "c2");
    EXPECT_EQ(row.status, FileStatus::Locked);
    EXPECT_EQ(row.refresh, RefreshFlag::Required);
    EXPECT_EQ(row.lock, HeldLock::server_token("L"));
    EXPECT_EQ(row.local_file_token, token);
    // A row is found by local path and user id together; the same path under another user is a
    // different file.
    EXPECT_EQ(db_.get_file("/tmp/a.txt", 8), std::nullopt);
}

// The texts in the fsfile row are what earlier versions wrote and read, and
// what the web page's status poll shows: each value has exactly its text,
// and a text of no known value reads as the default.
TEST_F(DbTest, FileStateKeepsItsStoredTexts) {
    // These tables fix the stored format. Changing a text here means that rows in existing
    // databases are no longer understood, so a new value may be added but an old text must stay.
    const std::pair<FileStatus, const char*> statuses[] = {
        {FileStatus::Default, ""},
        {FileStatus::Downloaded, "downloaded"},
        {FileStatus::Uploaded, "uploaded"},
        {FileStatus::Locked, "locked"},
        {FileStatus::LockedAndUploaded, "locked+uploaded"},
        {FileStatus::Unlocked, "unlocked"},
        {FileStatus::UnlockedAndUploaded, "unlocked+uploaded"},
        {FileStatus::PendingDelete, "pending_delete"},
    };
    const std::pair<RefreshFlag, const char*> flags[] = {
        {RefreshFlag::None, ""},
        {RefreshFlag::Required, "required"},
        {RefreshFlag::NotRequired, "not_required"},
    };
    const std::pair<HeldLock, const char*> locks[] = {
        {HeldLock::none(), ""},
        {HeldLock::server_token("0f3c-token"), "0f3c-token"},
        {HeldLock::assumed(), "DUMMY_TOKEN"},
    };
    db_.add_file("/tmp/a.txt", "/a.txt", 7);
    // No WHERE is needed because the test keeps exactly one row in fsfile.
    const auto stored = [&](const char* column) {
        return scalar(std::string("SELECT ") + column + " FROM fsfile");
    };
    for (const auto& [status, text] : statuses) {
        SCOPED_TRACE(text);
        // Each value is checked in both directions: the raw column shows what was written, and
        // get_file shows that the text maps back to the same value.
        db_.update_file("/tmp/a.txt", "/a.txt", 7, {.status = status});
        EXPECT_EQ(stored("status"), text);
        EXPECT_EQ(db_.get_file("/tmp/a.txt", 7)->status, status);
        EXPECT_EQ(status_text(status), std::string(text));
    }
    for (const auto& [flag, text] : flags) {
        SCOPED_TRACE(text);
        db_.update_file("/tmp/a.txt", "/a.txt", 7, {.refresh = flag});
        EXPECT_EQ(stored("fs_refresh"), text);
        EXPECT_EQ(db_.get_file("/tmp/a.txt", 7)->refresh, flag);
    }
    for (const auto& [lock, text] : locks) {
        SCOPED_TRACE(text);
        db_.update_file("/tmp/a.txt", "/a.txt", 7, {.lock = lock});
        EXPECT_EQ(stored("lock_token"), text);
        EXPECT_EQ(db_.get_file("/tmp/a.txt", 7)->lock, lock);
    }
    Connection raw(path_);
    // Written past the Database class, which has no way to store unknown texts. The two columns
    // fall back differently: an unknown status becomes Default, while an unknown refresh text
    // becomes NotRequired and not None.
    Statement(raw, "UPDATE fsfile SET status = 'archived', fs_refresh = 'later'").run();
    const FileRow row = *db_.get_file("/tmp/a.txt", 7);
    EXPECT_EQ(row.status, FileStatus::Default);
    EXPECT_EQ(row.refresh, RefreshFlag::NotRequired) << "holds a deletion back, as any flag does";
}

TEST_F(DbTest, FilesComeBackInRowOrderAndDeleteByPair) {
    // Rows go in as c, a, b for user 1 and then a for user 2. Deleting a for user 1 leaves c, b
    // and the a of user 2, which shows both that the order is that of insertion and that the
    // delete looks at the user id.
    for (const char* name : {"/tmp/c", "/tmp/a", "/tmp/b"}) db_.add_file(name, "/x", 1);
    db_.add_file("/tmp/a", "/x", 2);
    db_.delete_file("/tmp/a", 1);
    std::vector<std::string> order;
    for (const FileRow& row : db_.get_all_files()) {
        order.push_back(row.local_path + "@" + std::to_string(row.local_user_id));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"/tmp/c@1", "/tmp/b@1", "/tmp/a@2"}));
}

TEST_F(DbTest, AbsentFileFactsWithoutAReaderIsAProgrammingError) {
    // A database without set_file_facts has nothing to ask for a missing time or checksum.
    Database bare(dir_ / "other.db", VERSION);
    bare.create();
    EXPECT_THROW(bare.add_file("/tmp/a", "/a", 1), std::logic_error);
    // With both facts given no reader is needed. The empty checksum counts as given, so only an
    // absent value triggers the lookup.
    EXPECT_NO_THROW(bare.add_file("/tmp/a", "/a", 1, {.mtime = 1, .checksum = ""}));
}

struct BusyCase {
    const char* name;
    const char* status;
    const char* ask_url;
    const char* ask_path;
    bool keep_user;
    bool busy;
};

// Only the two locked states count as busy, not unlocked+uploaded, even though its text contains
// "locked". URL and path are compared with regard to case.
const BusyCase kBusyCases[] = {
    {"Locked", "locked", "https://acme.localhost", "/doc.txt", true, true},
    {"LockedAndUploaded", "locked+uploaded", "https://acme.localhost", "/doc.txt", true, true},
    {"UnlockedAndUploaded", "unlocked+uploaded", "https://acme.localhost", "/doc.txt", true, false},
    {"Downloaded", "downloaded", "https://acme.localhost", "/doc.txt", true, false},
    {"OtherCase", "locked", "https://ACME.localhost", "/Doc.txt", true, false},
    {"OtherPath", "locked", "https://acme.localhost", "/other.txt", true, false},
    {"UserGone", "locked", "https://acme.localhost", "/doc.txt", false, false},
};

class DbBusyTest : public DbTest, public ::testing::WithParamInterface<BusyCase> {};

TEST_P(DbBusyTest, OnlyLockedRowsOfAnExistingUser) {
    const BusyCase& c = GetParam();
    auto id = db_.add_cfs_user("ann", "https://acme.localhost", "dev-1");
    db_.add_file("/tmp/doc.txt", "/doc.txt", *id, {.status = status_from_text(c.status)});
    if (!c.keep_user) {
        // Leaves the file row in place without its user. Since the row is still marked as locked,
        // a result of false can only come from the missing user.
        Connection raw(path_);
        Statement(raw, "DELETE FROM user").run();
    }
    EXPECT_EQ(db_.is_file_busy(c.ask_url, c.ask_path), c.busy);
}

INSTANTIATE_TEST_SUITE_P(Cases, DbBusyTest, ::testing::ValuesIn(kBusyCases),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- missing rows -----------------------------------------------------------

struct MissingCase {
    const char* name;
    std::function<void(Database&)> call;
};

// Reads are expected to return an empty result, while updates and deletes simply have nothing to
// do. Expectations inside a call report failures themselves.
const MissingCase kMissingCases[] = {
    {"UpdateFile",
     [](Database& db) { db.update_file("/none", "/x", 1, {.mtime = 1, .checksum = ""}); }},
    {"DeleteFile", [](Database& db) { db.delete_file("/none", 1); }},
    {"GetFile", [](Database& db) { EXPECT_EQ(db.get_file("/none", 1), std::nullopt); }},
    {"UserDetails", [](Database& db) { EXPECT_EQ(db.get_user_details(42), std::nullopt); }},
    {"Uuid", [](Database& db) { EXPECT_EQ(db.get_uuid("a", "b"), std::nullopt); }},
    {"DeviceUser",
     [](Database& db) {
         // This lookup returns a plain struct and not an optional, so "nobody" is told by all
         // three of its fields being empty.
         DeviceUser none = db.get_user_with_device_id("nobody");
         EXPECT_FALSE(none.username || none.fs_url || none.access_token);
     }},
    {"UpdateToken", [](Database& db) { db.update_user_with_device_id(std::string("t"), "x"); }},
    {"Domain", [](Database& db) { EXPECT_EQ(db.get_domain("https://x"), std::nullopt); }},
    {"DeleteDomain", [](Database& db) { db.delete_domain("https://x"); }},
    {"Cookies", [](Database& db) { EXPECT_EQ(db.get_cookies(42), std::nullopt); }},
    {"Object", [](Database& db) { EXPECT_EQ(db.get_object("pkey.txt"), std::nullopt); }},
};

class DbMissingTest : public DbTest, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(DbMissingTest, NoRowIsNoError) {
    // A bystander row. If an update or delete with no match touched other rows, its time or the
    // number of rows would change.
    db_.add_file("/tmp/kept", "/kept", 1, {.mtime = 3, .checksum = "k"});
    EXPECT_NO_THROW(GetParam().call(db_));
    // Stops here if the row is gone, because the next line indexes into the list.
    ASSERT_EQ(db_.get_all_files().size(), 1u);
    EXPECT_EQ(db_.get_all_files()[0].mtime, 3);
}

INSTANTIATE_TEST_SUITE_P(Calls, DbMissingTest, ::testing::ValuesIn(kMissingCases),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- replacement and version scoping ----------------------------------------

TEST_F(DbTest, DomainsAndCookiesKeepOnlyTheLatestValue) {
    // The origin is the primary key, so the second call replaces the row of the first and does not
    // add another.
    db_.add_domain(1, "old", "{}", "https://acme.localhost");
    db_.add_domain(2, "new", "{\"a\": 1}", "https://acme.localhost");
    DomainRow domain = *db_.get_domain("https://acme.localhost");
    EXPECT_EQ(domain.revision, 2);
    EXPECT_EQ(domain.signature, "new");
    EXPECT_EQ(domain.subject, "{\"a\": 1}");
    db_.delete_domain("https://acme.localhost");
    EXPECT_EQ(db_.get_domain("https://acme.localhost"), std::nullopt);

    db_.set_cookies(5, "{\"a\": \"1\"}");
    db_.set_cookies(5, "{\"b\": \"2\"}");
    EXPECT_EQ(db_.get_cookies(5), "{\"b\": \"2\"}");
    // get_cookies alone could not tell a replaced row from a second one that happens to be found
    // first, so the rows are counted.
    EXPECT_EQ(scalar("SELECT count(*) FROM cookies"), "1");
}

// Marks what it stores, so the test sees that the stored form is the cipher's.
class TaggingCipher final : public ValueCipher {
  public:
    // Puts the device identity into the stored form, so the test also sees which identity the
    // database passes in: "abc" for dev-1 becomes "enc[dev-1]abc".
    std::string encrypt(const std::string& device_id, const std::string& plain) override {
        return "enc[" + device_id + "]" + plain;
    }
    std::string decrypt(const std::string& device_id, const std::string& stored) override {
        std::string prefix = "enc[" + device_id + "]";
        // rfind with position 0 compares only at the start of the text. A value without the tag,
        // or with the tag of another device, is refused.
        if (stored.rfind(prefix, 0) != 0) throw std::runtime_error("foreign value");
        return stored.substr(prefix.size());
    }
};

TEST_F(DbTest, CookiesAreStoredInTheCiphersForm) {
    // From here on set_cookies and get_cookies go through the cipher. They are called with a user
    // id, and the database finds the device identity that belongs to it.
    db_.set_value_cipher(std::make_shared<TaggingCipher>());
    auto id = db_.add_cfs_user("ann", "https://acme.localhost", "dev-1");
    db_.set_cookies(*id, "{\"session\": \"s3cret\"}");
    EXPECT_EQ(scalar("SELECT cookies FROM cookies"), "enc[dev-1]{\"session\": \"s3cret\"}");
    EXPECT_EQ(db_.get_cookies(*id), "{\"session\": \"s3cret\"}");
}

// With the keystore, no cookie value is readable in the file, a value is
// bound to its user's device identity, and cookies left in plain form by an
// older version still read.
TEST_F(DbTest, KeystoreKeepsCookiesEncrypted) {
    MemoryCredentialStore store;
    DbTokenRows rows(db_);
    Keystore keystore(store, rows, "tandril.localhost");
    db_.set_value_cipher(std::make_shared<KeystoreCipher>(keystore));
    auto ann = db_.add_cfs_user("ann", "https://acme.localhost", "dev-1");
    auto bob = db_.add_cfs_user("bob", "https://acme.localhost", "dev-2");

    db_.set_cookies(*ann, "{\"session\": \"s3cret\"}");
    // Ann's row is the only one so far, so the query needs no condition. The text is kept to be
    // planted in another row below.
    std::string stored = scalar("SELECT cookies FROM cookies");
    EXPECT_EQ(stored.find("s3cret"), std::string::npos) << stored;
    EXPECT_EQ(db_.get_cookies(*ann), "{\"session\": \"s3cret\"}");

    Connection raw(path_);
    // Copies ann's encrypted value into bob's row. It has to be refused, because the value is
    // bound to dev-1 while bob's row is read with dev-2.
    Statement(raw, "INSERT INTO cookies VALUES (?1, ?2)").bind_all(Blob{stored}, *bob).run();
    EXPECT_THROW(db_.get_cookies(*bob), KeystoreError);

    // Plain JSON as left by an older version. Reading it must still work and does not itself
    // convert the row.
    Statement(raw, "UPDATE cookies SET cookies = ?1 WHERE local_user_id = ?2")
        .bind_all(Blob{"{\"old\": \"1\"}"}, *bob)
        .run();
    EXPECT_EQ(db_.get_cookies(*bob), "{\"old\": \"1\"}");

    // Start-up converts the plain row; the encrypted one is left alone.
    EXPECT_EQ(db_.encrypt_plain_cookies(), 1);
    // The return value is the number of rows converted. The second run finds none, so the
    // conversion can be repeated at each start without encrypting a value twice.
    EXPECT_EQ(db_.encrypt_plain_cookies(), 0);
    // Reads bob's row past the cipher. Getting the right value from get_cookies is no proof of
    // encryption, since plain rows are readable that way too.
    Statement check(raw, "SELECT cookies FROM cookies WHERE local_user_id = ?1");
    check.bind_all(*bob);
    ASSERT_TRUE(check.step());
    EXPECT_EQ(check.text(0).find("old"), std::string::npos);
    EXPECT_EQ(db_.get_cookies(*bob), "{\"old\": \"1\"}");
    EXPECT_EQ(db_.get_cookies(*ann), "{\"session\": \"s3cret\"}");
}

TEST_F(DbTest, ObjectsBelongToOneVersion) {
    // Name and version form the key, so a second value under the same version replaces the first.
    db_.set_object("pkey.txt", "md5-old");
    db_.set_object("pkey.txt", "md5-old-2");
    EXPECT_EQ(db_.get_object("pkey.txt"), "md5-old-2");

    // A second object on the same file while db_ stays open. It must not see the value of 2.4.8,
    // so after an upgrade an object counts as not stored yet.
    Database upgraded(path_, "2.5.0");
    EXPECT_EQ(upgraded.get_object("pkey.txt"), std::nullopt);
    upgraded.set_object("pkey.txt", "md5-new");
    EXPECT_EQ(scalar("SELECT count(*) FROM objects"), "2");

    // Removes the rows of other versions and keeps its own. Afterwards db_, still working as
    // 2.4.8, finds nothing.
    upgraded.delete_objects();
    EXPECT_EQ(scalar("SELECT version || '=' || value FROM objects"), "2.5.0=md5-new");
    EXPECT_EQ(db_.get_object("pkey.txt"), std::nullopt);
}

TEST_F(DbTest, AdaptersReachTheSameRows) {
    // The adapters keep no data of their own: what is written through one can be read through the
    // database at once, and the other way round.
    DbObjectsStore objects(db_);
    objects.set_object("cert.txt", "abc");
    EXPECT_EQ(db_.get_object("cert.txt"), "abc");

    DbTokenRows tokens(db_);
    db_.add_cfs_user("ann", "https://acme.localhost", "dev-1");
    // The user was added without a token, so the stored null must arrive as an empty optional and
    // not as empty text.
    EXPECT_EQ(tokens.get_access_token_value("dev-1"), std::nullopt);
    tokens.set_access_token_value("dev-1", "stored");
    EXPECT_EQ(tokens.get_access_token_value("dev-1"), "stored");
    ASSERT_EQ(tokens.cfs_token_rows().size(), 1u);
    EXPECT_EQ(tokens.cfs_token_rows()[0].device_id, "dev-1");
}

// ---- the file itself --------------------------------------------------------

TEST(DbFileTest, NewFileIsPrivateWhateverTheUmask) {
    TempDir dir;
    // With a mask of 0 nothing is taken away from the requested mode, so the mode found below is
    // what the code itself asks for. The mask belongs to the whole process and is put back as soon
    // as the file exists.
    mode_t old = ::umask(0);
    Database db(dir / "new.db", VERSION);
    db.create();
    ::umask(old);
    struct stat info {};
    ASSERT_EQ(::stat((dir / "new.db").c_str(), &info), 0);
    // The & 0777 removes the file type bits that st_mode also carries and leaves the permissions:
    // read and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// The function prepares the folder it is given and returns the path to open, so a case can leave a
// bad file, name the folder itself or point to something that does not exist.
struct BadFileCase {
    const char* name;
    std::function<std::filesystem::path(const TempDir&)> make;
};

const BadFileCase kBadFiles[] = {
    {"NotADatabase",
     [](const TempDir& d) {
         test::write_file(d / "bad.db", std::string(4096, 'x'));
         return d / "bad.db";
     }},
    {"CorruptHeader",
     [](const TempDir& d) {
         // Fifteen characters and a zero byte form the 16 bytes by which SQLite recognises its
         // files; 4080 bytes of 0xff fill it up to 4096. The zero is added separately because
         // building a string from a literal stops at the first one. This file passes the first
         // look and fails on its header fields.
         test::write_file(d / "bad.db",
                          std::string("SQLite format 3") + '\0' + std::string(4080, '\xff'));
         return d / "bad.db";
     }},
    {"Folder", [](const TempDir& d) { return d.path(); }},
    {"MissingFolder", [](const TempDir& d) { return d / "no" / "such.db"; }},
};

class DbBadFileTest : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(DbBadFileTest, OpeningRaises) {
    TempDir dir;
    std::filesystem::path path = GetParam().make(dir);
    // Construction and create() are tested together: SQLite may open a file without reading it, so
    // bad content can show up only at the first statement, while a missing folder fails on
    // opening.
    EXPECT_THROW(
        {
            Database db(path, VERSION);
            db.create();
        },
        SqliteError);
}

INSTANTIATE_TEST_SUITE_P(Files, DbBadFileTest, ::testing::ValuesIn(kBadFiles),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tandril::storage
