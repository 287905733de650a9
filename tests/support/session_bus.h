#pragma once
// A private D-Bus session with an unlocked gnome-keyring, so that an agent
// started by a test on a headless machine has a credential store (the
// Secret Service) of its own. Ends with the object: the keyring daemon
// leaves when its bus goes away.

#include <map>
#include <memory>
#include <string>

#include "test_support.h"

namespace tandril::test {

class SessionBus {
  public:
    explicit SessionBus(const fs::path& home) : runtime_(home / ".run") {
        fs::create_directories(runtime_);
        fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
        env_ = {{"HOME", home.string()}, {"XDG_RUNTIME_DIR", runtime_.string()}};
        daemon_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                                     "--print-address=1"},
            env_, runtime_);
        wait_for([&] { return daemon_->out().find('\n') != std::string::npos; });
        const std::string out = daemon_->out();
        env_["DBUS_SESSION_BUS_ADDRESS"] = out.substr(0, out.find('\n'));
        // The first unlock creates the login keyring with this password.
        run_command({"/bin/sh", "-c",
                     "printf %s tandril-test-keyring | gnome-keyring-daemon --unlock "
                     "--components=secrets >/dev/null 2>&1"},
                    env_);
    }

    // HOME, XDG_RUNTIME_DIR and DBUS_SESSION_BUS_ADDRESS for a child.
    const std::map<std::string, std::string>& env() const { return env_; }

  private:
    fs::path runtime_;
    std::map<std::string, std::string> env_;
    std::unique_ptr<ChildProcess> daemon_;
};

}  // namespace tandril::test
