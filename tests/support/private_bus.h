#pragma once
// A bare private D-Bus session bus for tests: no activatable services (so a
// missing name is missing, never started on demand), everything allowed.
// Ends with the object.

#include <map>
#include <memory>
#include <string>

#include "test_support.h"

namespace tandril::test {

// The configuration of a session bus listening at `listen` ("unix:dir=...",
// "unix:tmpdir=...") that activates no service and allows everything.
inline std::string bus_config_without_services(const std::string& listen) {
    return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>)" +
           listen + R"(</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

class PrivateBus {
  public:
    explicit PrivateBus(const fs::path& dir) {
        fs::create_directories(dir);
        const fs::path config = dir / "bus.conf";
        write_file(config, bus_config_without_services("unix:dir=" + dir.string()));
        daemon_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/dbus-daemon", "--config-file=" + config.string(),
                                     "--nofork", "--nopidfile", "--print-address=1"},
            std::map<std::string, std::string>{}, dir);
        wait_for([&] { return daemon_->out().find('\n') != std::string::npos; });
        const std::string out = daemon_->out();
        address_ = out.substr(0, out.find('\n'));
    }
    const std::string& address() const { return address_; }

  private:
    std::unique_ptr<ChildProcess> daemon_;
    std::string address_;
};

}  // namespace tandril::test
