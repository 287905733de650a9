#pragma once
// A program running in a detached tmux session on a terminal of its own, for
// tests that drive an interactive application (an editor) with real
// keystrokes. The tmux server is private to the session: its socket lives in
// a folder of the test's, and it reads no configuration file. Destroying the
// session ends the server and waits for the program to be gone.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace tandril::test {

class TmuxSession {
  public:
    // Runs `command` through the shell in `folder`, on a 120x40 terminal;
    // the socket and tmux's output go to `folder` as well.
    TmuxSession(fs::path tmux, const fs::path& folder, const std::string& command)
        : tmux_(std::move(tmux)), socket_(folder / "tmux.sock") {
        std::string err;
        const int rc = run({"new-session", "-d", "-x", "120", "-y", "40", "-c", folder.string(),
                            "exec " + command},
                           nullptr, &err);
        if (rc != 0) {
            ADD_FAILURE() << "tmux did not start: " << err;
            return;
        }
        std::string pid;
        if (run({"display-message", "-p", "#{pane_pid}"}, &pid) == 0 && !pid.empty())
            pid_ = static_cast<pid_t>(std::stol(pid));
    }
    ~TmuxSession() {
        run({"kill-server"});
        // The server hangs the program up on its way out; a program that
        // ignores that is killed, so nothing of it outlives the test's folders.
        if (pid_ > 0 && !wait_for([this] { return !running(); }, std::chrono::seconds(5)))
            ::kill(pid_, SIGKILL);
    }
    TmuxSession(const TmuxSession&) = delete;
    TmuxSession& operator=(const TmuxSession&) = delete;

    // Whether the program still runs (its pane closes when it ends).
    bool running() const { return pid_ > 0 && ::kill(pid_, 0) == 0; }
    // The program's process (the pane runs it in place of a shell).
    pid_t pid() const { return pid_; }
    // Types `text` as it is.
    void type(const std::string& text) { run({"send-keys", "-l", text}); }
    // Presses the keys tmux names ("Escape", "Enter").
    void press(const std::string& key) { run({"send-keys", key}); }
    // What the terminal shows, for failure messages.
    std::string screen() {
        std::string out;
        run({"capture-pane", "-p"}, &out);
        return out;
    }

  private:
    int run(std::vector<std::string> args, std::string* out = nullptr, std::string* err = nullptr) {
        args.insert(args.begin(), {tmux_.string(), "-S", socket_.string(), "-f", "/dev/null"});
        return run_command(args, {{"TMUX", ""}}, out, err);
    }

    fs::path tmux_;
    fs::path socket_;
    pid_t pid_ = -1;
};

}  // namespace tandril::test
