// The Linux credential store against a real gnome-keyring. Each scenario
// runs this test binary again in a child with a private HOME and runtime
// folder, inside its own dbus-run-session where the scenario needs a bus;
// the child runs KeyringChild.Scenario, which knows what to expect from the
// marker variable. Keyring passwords go through printf %s: a trailing
// newline would become part of the password.
//
// Two homes: in the first the store has no fallback file, so every kind of
// missing keyring is an error that names it; in the second it has one, and
// the same desktops keep the master key in that file until a keyring
// appears, which then takes the key over.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "private_bus.h"
#include "storage/credential_store.h"
#include "storage/private_file_store.h"
#include "test_support.h"

namespace tandril::storage {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMarker = "TANDRIL_KEYRING_SCENARIO";
constexpr const char* kKeyFile = "TANDRIL_KEYRING_FALLBACK_FILE";
constexpr const char* kService = "tandril.localhost";
constexpr const char* kFileKey = "a2V5IG1hZGUgd2l0aG91dCBhIGtleXJpbmc=";
constexpr const char* kOtherKey = "YW5vdGhlciBrZXkgaW4gdGhlIGZpbGU=";

std::string expect_error(CredentialStore& store, const std::string& fragment) {
    std::string message;
    for (int call = 0; call < 2; ++call) {
        try {
            if (call == 0) {
                store.get(kService, "brolda");
            } else {
                store.set(kService, "brolda", "value");
            }
            ADD_FAILURE() << "call " << call << " did not fail";
        } catch (const CredentialStoreError& e) {
            message = e.what();
            EXPECT_NE(message.find(fragment), std::string::npos) << message;
        }
    }
    return message;
}

fs::perms mode_of(const fs::path& file) {
    return fs::status(file).permissions() & fs::perms::all;
}

// Runs only inside a child started by the scenarios below.
TEST(KeyringChild, Scenario) {
    const char* scenario = std::getenv(kMarker);
    if (scenario == nullptr) GTEST_SKIP() << "runs in a child process only";
    const char* key_file_env = std::getenv(kKeyFile);
    const fs::path key_file = key_file_env ? key_file_env : "";
    int files_created = 0;
    std::string reason;
    auto store = make_system_credential_store({key_file, [&](const std::string& why) {
                                                   ++files_created;
                                                   reason = why;
                                               }});
    const std::string name = scenario;
    if (name == "unlocked") {
        EXPECT_FALSE(store->get(kService, "brolda"));
        store->set(kService, "brolda", "first value");
        store->set(kService, "brolda", "c2VjcmV0IGtleSBieXRlcw==");
        EXPECT_EQ(store->get(kService, "brolda"), "c2VjcmV0IGtleSBieXRlcw==");
        EXPECT_FALSE(store->get(kService, "other-account"));
        EXPECT_FALSE(store->get("other.service", "brolda"));
    } else if (name == "reopened") {
        EXPECT_EQ(store->get(kService, "brolda"), "c2VjcmV0IGtleSBieXRlcw==");
    } else if (name == "no-bus") {
        expect_error(*store, "No D-Bus session bus");
    } else if (name == "no-provider") {
        expect_error(*store, "No Secret Service provider");
    } else if (name == "never-created") {
        expect_error(*store, "never been created");
    } else if (name == "locked") {
        expect_error(*store, "is locked");
    } else if (name == "file-no-bus") {
        // The first desktop without a keyring makes the file, says so once.
        EXPECT_FALSE(store->get(kService, "brolda"));
        EXPECT_FALSE(fs::exists(key_file));
        store->set(kService, "brolda", kFileKey);
        EXPECT_EQ(store->get(kService, "brolda"), kFileKey);
        EXPECT_EQ(mode_of(key_file), fs::perms::owner_read | fs::perms::owner_write);
        store->set(kService, "other-account", "second");
        EXPECT_EQ(files_created, 1);
        EXPECT_NE(reason.find("No D-Bus session bus"), std::string::npos) << reason;
    } else if (name == "file-no-provider" || name == "file-never-created") {
        EXPECT_EQ(store->get(kService, "brolda"), kFileKey);
        EXPECT_EQ(store->get(kService, "other-account"), "second");
        store->set(kService, "brolda", kFileKey);
        EXPECT_EQ(files_created, 0) << "the file was there already";
    } else if (name == "file-moves-in") {
        // A keyring at last: the key moves into it, entry by entry, and the
        // file goes with its last entry.
        EXPECT_EQ(store->get(kService, "brolda"), kFileKey);
        EXPECT_TRUE(fs::exists(key_file));
        EXPECT_EQ(store->get(kService, "other-account"), "second");
        EXPECT_FALSE(fs::exists(key_file));
    } else if (name == "file-reopened") {
        EXPECT_EQ(store->get(kService, "brolda"), kFileKey);
        EXPECT_FALSE(fs::exists(key_file));
    } else if (name == "file-conflict") {
        // The parent left another key in the file: the keyring's stays.
        EXPECT_EQ(store->get(kService, "brolda"), kFileKey);
        EXPECT_FALSE(fs::exists(key_file));
    } else if (name == "file-locked") {
        // A locked keyring may hold the key: no file is made beside it.
        expect_error(*store, "is locked");
        EXPECT_FALSE(fs::exists(key_file));
    } else {
        FAIL() << "unknown scenario " << name;
    }
    std::cout << "scenario ran: " << name << std::endl;  // the parent looks for this line
}

enum class Bus { None, NoProvider, Standard };

struct Scenario {
    const char* name;
    Bus bus;
    const char* unlock_password;  // nullptr: the keyring is not unlocked
    bool fallback;                // the store has a fallback file
};

// Order matters: each home's keyring lives on from one scenario to the next.
const Scenario kScenarios[] = {
    {"no-bus", Bus::None, nullptr, false},
    {"no-provider", Bus::NoProvider, nullptr, false},
    {"never-created", Bus::Standard, nullptr, false},
    {"unlocked", Bus::Standard, "test-password", false},
    {"reopened", Bus::Standard, "test-password", false},
    {"locked", Bus::Standard, "wrong-password", false},
    {"file-no-bus", Bus::None, nullptr, true},
    {"file-no-provider", Bus::NoProvider, nullptr, true},
    {"file-never-created", Bus::Standard, nullptr, true},
    {"file-moves-in", Bus::Standard, "test-password", true},
    {"file-reopened", Bus::Standard, "test-password", true},
    {"file-conflict", Bus::Standard, "test-password", true},
    {"file-locked", Bus::Standard, "wrong-password", true},
};

// A session bus that offers no D-Bus-activated services at all, so no
// Secret Service provider either.
void write_bus_without_services(const fs::path& config, const fs::path& socket_dir) {
    test::write_file(config,
                     test::bus_config_without_services("unix:tmpdir=" + socket_dir.string()));
}

TEST(LinuxCredentialStore, AgainstGnomeKeyring) {
    if (std::getenv(kMarker) != nullptr) GTEST_SKIP() << "already in a child";
    for (const char* tool : {"/usr/bin/dbus-run-session", "/usr/bin/gnome-keyring-daemon"}) {
        ASSERT_TRUE(fs::exists(tool)) << tool << " is missing (scripts/install-deps)";
    }
    test::Watchdog watchdog(std::chrono::seconds(180), "keyring scenarios");
    test::TempDir dir;
    const fs::path plain_home = dir / "home";
    const fs::path file_home = dir / "home-with-file";
    const fs::path key_file = file_home / "BroldaTandril" / "keyring-fallback.json";
    fs::create_directories(plain_home);
    fs::create_directories(key_file.parent_path());
    const fs::path bus_config = dir / "bus-without-services.conf";
    write_bus_without_services(bus_config, dir.path());
    const fs::path self = fs::read_symlink("/proc/self/exe");
    for (const auto& scenario : kScenarios) {
        SCOPED_TRACE(scenario.name);
        if (std::string(scenario.name) == "file-conflict") {
            PrivateFileStore(key_file).set(kService, "brolda", kOtherKey);
        }
        const fs::path run = dir / (std::string("run-") + scenario.name);
        fs::create_directories(run);
        fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
        std::string script;
        if (scenario.unlock_password) {
            script =
                "printf %s \"$PW\" | gnome-keyring-daemon --unlock --components=secrets "
                ">/dev/null; ";
        }
        script += "exec \"$0\" --gtest_filter=KeyringChild.Scenario";
        std::vector<std::string> argv = {
            "/usr/bin/env",
            "-i",
            "PATH=/usr/bin:/bin",
            "HOME=" + (scenario.fallback ? file_home : plain_home).string(),
            "XDG_RUNTIME_DIR=" + run.string(),
            std::string(kMarker) + "=" + scenario.name,
            std::string(kKeyFile) + "=" + (scenario.fallback ? key_file.string() : ""),
            std::string("PW=") + (scenario.unlock_password ? scenario.unlock_password : "")};
        if (scenario.bus != Bus::None) argv.push_back("dbus-run-session");
        if (scenario.bus == Bus::NoProvider) argv.push_back("--config-file=" + bus_config.string());
        if (scenario.bus != Bus::None) argv.push_back("--");
        for (const std::string part : {"sh", "-c"}) argv.push_back(part);
        argv.push_back(script);
        argv.push_back(self.string());
        std::string out, err;
        const int status = test::run_command(argv, {}, &out, &err);
        EXPECT_EQ(status, 0) << out << err;
        EXPECT_NE(out.find(std::string("scenario ran: ") + scenario.name), std::string::npos)
            << out;
    }
}

TEST(CredentialServiceName, ReversedLabels) {
    const std::pair<const char*, const char*> cases[] = {
        {"tandril.localhost", "localhost.tandril"},
        {"agent.brolda.example.com", "com.example.brolda.agent"},
        {"single", "single"},
    };
    for (const auto& [host, reversed] : cases) EXPECT_EQ(reverse_domain_labels(host), reversed);
    EXPECT_FALSE(credential_service_name().empty());
}

}  // namespace
}  // namespace tandril::storage
