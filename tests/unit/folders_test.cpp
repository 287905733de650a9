// Where the per-user folders are, that they are created private and only
// when asked, and the one-shot install marker.

#include "core/config/folders.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "core/config/install_marker.h"
#include "scoped_env.h"
#include "test_support.h"
#include "unprivileged.h"

namespace tandril {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// HOME is pointed at a temporary folder, so the folder getters and the install marker work on real
// directories without touching the user's own. Expected paths are built from HOME by config_dir,
// and mode_of reads the resulting permission bits, giving 0 if the path can't be read. The getters
// take a create flag, and several tests depend on what already exists, because a folder that is
// present keeps its mode.
unsigned mode_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Sets the process umask for one scope.
class ScopedUmask {
  public:
    // umask returns the old mask while setting the new one, so a single call both applies and
    // saves.
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }
    // A copy would restore the saved mask a second time, possibly over a newer one.
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

  private:
    mode_t previous_;
};

class FoldersTest : public testing::Test {
  protected:
    fs::path config_dir() const { return home_ / "BroldaTandril"; }
    // home_ must stay above env_: members are initialised in the order they are declared, and env_
    // reads home_.path().
    TempDir home_;
    ScopedEnv env_{"HOME", home_.path().string()};
};

struct FileCase {
    const char* name;
    std::function<fs::path()> get;
    const char* file_name;
};

TEST_F(FoldersTest, FilesLiveInTheConfigurationFolder) {
    const FileCase cases[] = {
        {"database", get_db_path, "brolda_edit.db"},
        {"configuration", get_config_file_path, "config.txt"},
        {"certificate", get_cert_path, "cert.txt"},
        {"private key", get_private_key_path, "pkey.txt"},
        {"install marker", get_install_marker_path, ".done_installation"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.get(), config_dir() / c.file_name);
        EXPECT_TRUE(fs::is_directory(config_dir())) << "the folder is made for the file";
        EXPECT_FALSE(fs::exists(config_dir() / c.file_name)) << "the file itself is not made";
    }
}

struct FolderCase {
    const char* name;
    // Default arguments are not part of a function's type, so the create flag has to be passed
    // explicitly when calling through this member.
    std::function<fs::path(bool)> get;
    const char* sub_folder;  // inside the configuration folder; "" for the folder itself
};

// Appending an empty name would add a trailing slash, and "x/BroldaTandril/" does not compare
// equal to "x/BroldaTandril". The empty case therefore returns the folder unchanged.
fs::path inside(const fs::path& config_dir, const char* sub_folder) {
    return *sub_folder ? config_dir / sub_folder : config_dir;
}

// The config row must come first. Asking for logs or temp creates the configuration folder even
// with create off, so a later config row would find it already there.
const FolderCase kFolders[] = {
    {"config", get_config_dir, ""},
    {"logs", get_log_folder, "logs"},
    {"temp", get_temp_folder, "temp"},
};

TEST_F(FoldersTest, CreateOffCreatesNothingOfItsOwn) {
    for (const auto& c : kFolders) {
        SCOPED_TRACE(c.name);
        const fs::path expected = inside(config_dir(), c.sub_folder);
        EXPECT_EQ(c.get(false), expected);
        EXPECT_FALSE(fs::exists(expected)) << "create = false made the folder";
    }
}

TEST_F(FoldersTest, CreatedFoldersArePrivate) {
    for (const auto& c : kFolders) {
        SCOPED_TRACE(c.name);
        const fs::path dir = c.get(true);
        EXPECT_EQ(dir, inside(config_dir(), c.sub_folder));
        EXPECT_TRUE(fs::is_directory(dir));
        EXPECT_EQ(mode_of(dir), 0700u);
        EXPECT_EQ(mode_of(config_dir()), 0700u);
    }
}

TEST_F(FoldersTest, SubFoldersAlwaysCreateTheConfigurationFolder) {
    for (const char* which : {"logs", "temp"}) {
        SCOPED_TRACE(which);
        // Each round starts without the configuration folder, so its presence afterwards is due to
        // this one call.
        fs::remove_all(config_dir());
        const fs::path dir =
            std::string(which) == "logs" ? get_log_folder(false) : get_temp_folder(false);
        EXPECT_TRUE(fs::is_directory(config_dir()));
        EXPECT_FALSE(fs::exists(dir));
    }
}

TEST_F(FoldersTest, ModeIsExactWhateverTheUmask) {
    // The masks would distort a plain mkdir in both directions: 0777 under 022 gives 0755, which
    // is too open, while 0700 under 0277 gives 0500, which lacks owner write. Getting 0700 under
    // all four means the mode is set regardless of the mask.
    for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}, mode_t{0277}}) {
        SCOPED_TRACE(mask);
        // An existing folder would keep its mode, so both are removed to be created anew under
        // this mask.
        fs::remove_all(config_dir());
        ScopedUmask umask(mask);
        get_temp_folder();
        EXPECT_EQ(mode_of(config_dir()), 0700u);
        EXPECT_EQ(mode_of(config_dir() / "temp"), 0700u);
    }
}

// Only newly made folders get 0700. The user's 0755 on the configuration folder survives, while
// the logs folder created inside it is private.
TEST_F(FoldersTest, ExistingFolderKeepsItsMode) {
    fs::create_directory(config_dir());
    fs::permissions(config_dir(), fs::perms(0755), fs::perm_options::replace);
    get_config_dir();
    get_log_folder();
    EXPECT_EQ(mode_of(config_dir()), 0755u);
    EXPECT_EQ(mode_of(config_dir() / "logs"), 0700u);
}

TEST_F(FoldersTest, MissingParentsAreCreatedPrivate) {
    const fs::path home = home_ / "a" / "b";
    // This overrides the fixture's HOME with a path whose last two levels don't exist yet.
    ScopedEnv deeper("HOME", home.string());
    const fs::path dir = get_config_dir();
    EXPECT_EQ(dir, home / "BroldaTandril");
    for (const fs::path& p : {home_ / "a", home, dir}) EXPECT_EQ(mode_of(p), 0700u) << p;
}

TEST_F(FoldersTest, FileInTheWayIsAnError) {
    test::write_file(config_dir(), "not a folder");
    EXPECT_THROW(get_config_dir(), fs::filesystem_error);
    EXPECT_THROW(get_temp_folder(), fs::filesystem_error);
}

TEST(HomeFolder, FallsBackToThePasswordDatabase) {
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    // The directory is copied into a path right away, because getpwuid returns static storage that
    // a later lookup may overwrite.
    const fs::path expected = fs::path(entry->pw_dir) / "BroldaTandril";
    {
        ScopedEnv empty("HOME", std::string());
        // An empty HOME counts the same as an unset one. Create is off because the expected path
        // lies in the real home of the user running the tests.
        EXPECT_EQ(get_config_dir(false), expected);
    }
    {
        ScopedEnv unset("HOME", std::nullopt);
        EXPECT_EQ(get_config_dir(false), expected);
    }
}

// Asking consumes the marker: the first call reports it and deletes it, so the second finds
// nothing.
TEST_F(FoldersTest, InstallMarkerCountsOnce) {
    test::write_file(config_dir() / ".done_installation", "");
    EXPECT_TRUE(is_done_installation());
    EXPECT_FALSE(fs::exists(config_dir() / ".done_installation"));
    EXPECT_FALSE(is_done_installation());
}

TEST_F(FoldersTest, InstallMarkerMissing) {
    EXPECT_FALSE(is_done_installation());
}

TEST_F(FoldersTest, FolderNamedLikeTheMarkerIsNoMarker) {
    fs::create_directories(config_dir() / ".done_installation");
    EXPECT_FALSE(is_done_installation());
    EXPECT_TRUE(fs::is_directory(config_dir() / ".done_installation")) << "left alone";
}

// As an ordinary user (root deletes from a read-only folder all the same).
TEST_F(FoldersTest, MarkerThatCannotBeDeletedStillCountsOnce) {
    test::write_file(config_dir() / ".done_installation", "");
    test::give_to_unprivileged(home_.path());
    // Deleting a file needs write permission on its folder, not on the file. 0500 still allows the
    // marker to be found but not removed.
    fs::permissions(config_dir(), fs::perms(0500), fs::perm_options::replace);
    const int counted = test::run_unprivileged([] { return is_done_installation() ? 1 : 0; });
    // Write permission is restored before the checks, so the temporary folder can be emptied
    // afterwards.
    fs::permissions(config_dir(), fs::perms(0700), fs::perm_options::replace);
    EXPECT_EQ(counted, 1);
    EXPECT_TRUE(fs::exists(config_dir() / ".done_installation")) << "it could not be deleted";
}

}  // namespace
}  // namespace tandril
