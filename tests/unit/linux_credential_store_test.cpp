// The Linux credential store against a real gnome-keyring. Each scenario
// runs this test binary again in a child with a private HOME and runtime
// folder, inside its own dbus-run-session where the scenario needs a bus;
// the child runs KeyringChild.Scenario, which knows what to expect from the
// marker variable. Keyring passwords go through printf %s: a trailing
// newline would become part of the password.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "storage/credential_store.h"
#include "test_support.h"

namespace tandril::storage {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMarker = "TANDRIL_KEYRING_SCENARIO";
constexpr const char* kService = "tandril.localhost";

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

// Runs only inside a child started by the scenarios below.
TEST(KeyringChild, Scenario) {
    const char* scenario = std::getenv(kMarker);
    if (scenario == nullptr) GTEST_SKIP() << "runs in a child process only";
    auto store = make_system_credential_store();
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
    } else if (name == "never-created") {
        expect_error(*store, "never been created");
    } else if (name == "locked") {
        expect_error(*store, "is locked");
    } else {
        FAIL() << "unknown scenario " << name;
    }
    std::cout << "scenario ran: " << name << std::endl;  // the parent looks for this line
}

struct Scenario {
    const char* name;
    bool bus;
    const char* unlock_password;  // nullptr: the keyring is not unlocked
};

// Order matters: "reopened" and "locked" use the keyring "unlocked" created.
const Scenario kScenarios[] = {
    {"no-bus", false, nullptr},          {"never-created", true, nullptr},
    {"unlocked", true, "test-password"}, {"reopened", true, "test-password"},
    {"locked", true, "wrong-password"},
};

TEST(LinuxCredentialStore, AgainstGnomeKeyring) {
    if (std::getenv(kMarker) != nullptr) GTEST_SKIP() << "already in a child";
    for (const char* tool : {"/usr/bin/dbus-run-session", "/usr/bin/gnome-keyring-daemon"}) {
        ASSERT_TRUE(fs::exists(tool)) << tool << " is missing (scripts/install-deps)";
    }
    test::Watchdog watchdog(std::chrono::seconds(120), "keyring scenarios");
    test::TempDir dir;
    fs::create_directories(dir / "home");
    const fs::path self = fs::read_symlink("/proc/self/exe");
    for (const auto& scenario : kScenarios) {
        SCOPED_TRACE(scenario.name);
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
            "HOME=" + (dir / "home").string(),
            "XDG_RUNTIME_DIR=" + run.string(),
            std::string(kMarker) + "=" + scenario.name,
            std::string("PW=") + (scenario.unlock_password ? scenario.unlock_password : "")};
        if (scenario.bus) argv.push_back("dbus-run-session");
        if (scenario.bus) argv.push_back("--");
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
