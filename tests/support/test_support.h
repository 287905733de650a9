#pragma once
// Shared test fixtures: private temporary folders, a hang watchdog, polling
// waits, child processes and a small libcurl client.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace tandril::test {

namespace fs = std::filesystem;

// A fresh folder under the system temporary folder, removed with its content.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

  private:
    fs::path path_;
};

// Aborts the process when a test does not finish in time, so a deadlock is a
// failure with a message instead of a CI job that hangs until it is killed.
class Watchdog {
  public:
    explicit Watchdog(std::chrono::milliseconds limit, std::string what = "test");
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

  private:
    struct State;
    std::unique_ptr<State> state_;
    std::thread thread_;
};

// Polls `predicate` until it holds or `limit` passes; returns its last answer.
bool wait_for(const std::function<bool()>& predicate,
              std::chrono::milliseconds limit = std::chrono::seconds(10),
              std::chrono::milliseconds step = std::chrono::milliseconds(5));

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, const std::string& content);

// Secret values by a name that may be shown (the value itself never is).
using Secrets = std::map<std::string, std::string>;
// "<where>: <name>" for each secret whose value occurs in `bytes`; empty
// values are never looked for.
std::vector<std::string> secrets_in(const std::string& where, std::string_view bytes,
                                    const Secrets& secrets);
// The same for every regular file under `root` (or `root` itself when it is
// a file), each read whole as raw bytes; `files` counts the files read.
std::vector<std::string> secrets_in_files(const fs::path& root, const Secrets& secrets,
                                          size_t* files = nullptr);

// A child process with its own environment; stdout and stderr go to files
// in `log_dir`. The destructor kills (SIGKILL) and reaps a child still alive.
class ChildProcess {
  public:
    ChildProcess(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& env, const fs::path& log_dir);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    void signal(int sig);
    // Waits for the exit; returns the exit status, 128+signal when killed,
    // or nullopt when it is still running after `limit`.
    std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(30));
    std::string out() const;
    std::string err() const;

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    fs::path out_, err_;
};

// Runs a command to its end and returns its exit status (stdout/stderr
// captured into the strings when given).
int run_command(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                std::string* out = nullptr, std::string* err = nullptr);

// The program `name` as the shell would find it on PATH, if installed.
std::optional<fs::path> find_program(const std::string& name);

struct HttpReply {
    long status = 0;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
    std::string error;                                         // libcurl error, empty on success
    int curl_code = 0;
    std::optional<std::string> header(const std::string& name) const;  // first, case-insensitive
    size_t count(const std::string& name) const;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    std::string body;
    std::string ca_file;  // trust anchor; empty means no verification for http
    std::map<std::string, std::string> resolve;  // host -> address, for names outside .localhost
    long timeout_ms = 10000;
};

HttpReply http(const HttpRequest& request);

// True for the text form of a random (version 4) UUID in lower case,
// "xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx". (std::regex is avoided in
// tests: g++ 12 warns inside it under the sanitizer builds.)
bool is_uuid4(std::string_view text);

// The folders of this checkout, from a source file generated at configure
// time (not compile definitions, so that test objects stay the same in every
// checkout and the compiler cache hits across folders).
namespace paths {
extern const char* const kBinaryDir;  // the build folder
extern const char* const kSourceDir;  // the source root
extern const char* const kDevkitDir;  // the development trust kit
}  // namespace paths

// The development trust kit of this build.
fs::path devkit(const std::string& file);
// A built binary of this tree (build/tandril, build/tandril-sandbox).
fs::path binary(const std::string& name);

}  // namespace tandril::test
