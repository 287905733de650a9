/*
 * Gives tests temporary folders, a time limit, polling, child processes, secret scans, HTTP
 * requests and UUID checks. ChildProcess and run_command both start programs through spawn, which
 * sends stdout and stderr to files, and both turn the wait status into a number with decode;
 * read_file brings the output back. ChildProcess polls for the exit through wait_for, while
 * run_command blocks until it comes. http fills one HttpReply, partly from the callbacks on_body
 * and on_header, which libcurl calls during the transfer.
 */
#include "test_support.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tandril::test {

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "tandril-test-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so it needs a writable buffer; afterwards tmpl holds
    // the name of the folder it made.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of a destructor, which
    // would end the process.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

struct Watchdog::State {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
};

Watchdog::Watchdog(std::chrono::milliseconds limit, std::string what)
    : state_(std::make_unique<State>()) {
    // The thread holds a raw pointer to State, valid because the destructor joins the thread
    // before state_ goes; `what` is copied in.
    thread_ = std::thread([state = state_.get(), limit, what] {
        std::unique_lock lock(state->mutex);
        // The predicate absorbs spurious wakes, and returns at once when done was set before this
        // thread got here.
        if (!state->cv.wait_for(lock, limit, [state] { return state->done; })) {
            std::fprintf(stderr, "WATCHDOG: %s did not finish within %lld ms (deadlock?)\n",
                         what.c_str(), static_cast<long long>(limit.count()));
            std::fflush(stderr);
            // _Exit runs no destructors or exit handlers, which might block on the same deadlock.
            std::_Exit(86);
        }
    });
}

Watchdog::~Watchdog() {
    {
        // Without the lock, the flag could change between the thread's check and its sleep, and
        // the notification would be lost.
        std::lock_guard lock(state_->mutex);
        state_->done = true;
    }
    state_->cv.notify_all();
    thread_.join();
}

bool wait_for(const std::function<bool()>& predicate, std::chrono::milliseconds limit,
              std::chrono::milliseconds step) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (predicate()) return true;
        // One more check after the deadline, so a thread that was held up since the last check
        // does not report a stale false. Even a zero limit therefore asks the predicate.
        if (std::chrono::steady_clock::now() >= deadline) return predicate();
        std::this_thread::sleep_for(step);
    }
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // A file that cannot be opened inserts nothing, so the result is then an empty string, the
    // same as for an empty file.
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& path, const std::string& content) {
    // A bare file name has an empty parent, and there is no folder to create for it.
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

namespace {

std::vector<std::string> merged_env(const std::map<std::string, std::string>& env) {
    std::map<std::string, std::string> all;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        // Splits at the first '=' only, so "A=b=c" gives the name "A" and the value "b=c".
        if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    // The caller's values go in last and so replace inherited ones of the same name.
    for (auto& [k, v] : env) all[k] = v;
    std::vector<std::string> out;
    for (auto& [k, v] : all) out.push_back(k + "=" + v);
    return out;
}

pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const fs::path& out, const fs::path& err) {
    auto envs = merged_env(env);
    std::vector<char*> cargv, cenv;
    // These arrays only point into argv and envs, which must outlive them. They are built before
    // the fork because a child forked from a threaded process should not allocate memory before
    // exec.
    for (auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    for (auto& e : envs) cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int n = open("/dev/null", O_RDONLY);
        if (o >= 0) dup2(o, 1);
        if (e >= 0) dup2(e, 2);
        // Reading stdin gives end of file at once instead of taking the test runner's input.
        if (n >= 0) dup2(n, 0);
        // Nothing of the test runner's own beyond 0-2 (a runner's pipes, the
        // descriptors just opened): the agent's descriptor table is then its
        // own, and tests can check every entry of it.
        closefrom(3);
        // The child leads a process group whose id is its own pid, which lets ~ChildProcess kill
        // its descendants in that group too.
        setpgid(0, 0);
        // execve does not search PATH, so argv[0] has to be a path; find_program can supply one.
        execve(cargv[0], cargv.data(), cenv.data());
        // Reached only when execve failed. 127 is also what a shell reports for a command it
        // cannot find.
        _exit(127);
    }
    return pid;
}

int decode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child killed by SIGKILL (9) gives 137, following the shell's convention.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& env, const fs::path& log_dir) {
    static int counter = 0;
    auto stem = "child" + std::to_string(++counter);
    out_ = log_dir / (stem + ".out");
    err_ = log_dir / (stem + ".err");
    pid_ = spawn(argv, env, out_, err_);
}

ChildProcess::~ChildProcess() {
    if (!status_ && pid_ > 0) {
        // The negative pid addresses the whole group. That call fails if the child has not reached
        // setpgid yet, so the next one addresses the child directly.
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        int st = 0;
        waitpid(pid_, &st, 0);
    }
}

bool ChildProcess::running() {
    if (status_) return false;
    int st = 0;
    // WNOHANG returns 0 while the child lives. Once it is reaped its pid may be reused, so the
    // status is stored and later calls never wait on or signal that pid again.
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
        status_ = decode(st);
        return false;
    }
    return true;
}

void ChildProcess::signal(int sig) {
    // A child that has exited but is not yet reaped still owns its pid, so the signal cannot reach
    // a stranger.
    if (!status_) kill(pid_, sig);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
    // The result is not needed: running() stores status_ when it sees the exit, and status_ stays
    // empty on a timeout.
    wait_for([this] { return !running(); }, limit, std::chrono::milliseconds(5));
    return status_;
}

std::string ChildProcess::out() const {
    return read_file(out_);
}
std::string ChildProcess::err() const {
    return read_file(err_);
}

std::vector<std::string> secrets_in(const std::string& where, std::string_view bytes,
                                    const Secrets& secrets) {
    std::vector<std::string> hits;
    for (const auto& [name, value] : secrets)
        if (!value.empty() && bytes.find(value) != std::string_view::npos)
            hits.push_back(where + ": " + name);
    return hits;
}

std::vector<std::string> secrets_in_files(const fs::path& root, const Secrets& secrets,
                                          size_t* files) {
    std::vector<std::string> hits;
    size_t read = 0;
    auto look = [&](const fs::path& file) {
        ++read;
        for (auto& hit : secrets_in(file.string(), read_file(file), secrets))
            hits.push_back(std::move(hit));
    };
    std::error_code ec;
    // With the error_code, a root that does not exist gives no hits and a count of 0; the count
    // tells that apart from a scan that read files and found nothing.
    if (fs::is_regular_file(root, ec)) {
        look(root);
    } else {
        for (const auto& entry : fs::recursive_directory_iterator(root, ec))
            if (entry.is_regular_file(ec)) look(entry.path());
    }
    if (files) *files = read;
    return hits;
}

std::optional<fs::path> find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    // The default applies only when PATH is unset; an empty PATH finds nothing.
    std::istringstream folders(path ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (folder.empty()) continue;
        const fs::path candidate = fs::path(folder) / name;
        std::error_code ec;
        // A folder can pass the X_OK check as well, hence the second test.
        if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate, ec))
            return candidate;
    }
    return std::nullopt;
}

int run_command(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                std::string* out, std::string* err) {
    // Output goes to files rather than pipes, so a child that writes a lot cannot stall on a full
    // pipe. They must be read before dir is destroyed at the return.
    TempDir dir;
    pid_t pid = spawn(argv, env, dir / "out", dir / "err");
    int st = 0;
    waitpid(pid, &st, 0);
    if (out) *out = read_file(dir / "out");
    if (err) *err = read_file(dir / "err");
    return decode(st);
}

// An absent header gives nullopt, a header without a value gives an empty string.
std::optional<std::string> HttpReply::header(const std::string& name) const {
    for (auto& [k, v] : headers)
        if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    return std::nullopt;
}

// Repeated headers stay separate entries, so a test can check that one was sent exactly once.
size_t HttpReply::count(const std::string& name) const {
    size_t n = 0;
    for (auto& [k, v] : headers)
        if (strcasecmp(k.c_str(), name.c_str()) == 0) ++n;
    return n;
}

namespace {

// Called once per chunk, so it appends. Returning any other number than the bytes received makes
// libcurl abort the transfer.
size_t on_body(char* data, size_t size, size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* reply = static_cast<HttpReply*>(user);
    std::string line(data, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        reply->headers.clear();  // a new response (after 100 Continue or a redirect)
    } else if (auto colon = line.find(':'); colon != std::string::npos) {
        auto value = line.substr(colon + 1);
        // Only leading spaces are dropped: "Name:  a b" is stored as "a b".
        auto start = value.find_first_not_of(' ');
        reply->headers.emplace_back(line.substr(0, colon),
                                    start == std::string::npos ? "" : value.substr(start));
    }
    return size * n;
}

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

}  // namespace

HttpReply http(const HttpRequest& request) {
    // A function-local static is initialised once, even when several threads make their first
    // request together.
    static CurlGlobal global;
    HttpReply reply;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    curl_slist* headers = nullptr;
    for (auto& h : request.headers) headers = curl_slist_append(headers, h.c_str());
    curl_slist* resolve = nullptr;
    // Each entry reads "host:443:address", so the override applies to port 443 only.
    for (auto& [host, addr] : request.resolve)
        resolve = curl_slist_append(resolve, (host + ":443:" + addr).c_str());
    char errbuf[CURL_ERROR_SIZE] = {0};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    // POST and PUT set the body even when it is empty, so that a length of 0 is sent. libcurl does
    // not copy POSTFIELDS; request.body must live until the transfer ends.
    if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    if (resolve) curl_easy_setopt(c, CURLOPT_RESOLVE, resolve);
    if (!request.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, request.timeout_ms);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &reply);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    // Keeps libcurl from using signals for timeouts, which do not mix with threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    CURLcode rc = curl_easy_perform(c);
    reply.curl_code = rc;
    // An HTTP error such as 404 is still CURLE_OK and shows only in status; error is for failed
    // transfers, with the general text when errbuf is empty.
    if (rc != CURLE_OK) reply.error = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
    // libcurl reads both lists during the transfer, so they are freed only after it.
    curl_slist_free_all(headers);
    curl_slist_free_all(resolve);
    return reply;
}

fs::path devkit(const std::string& file) {
    return fs::path(paths::kDevkitDir) / file;
}

bool is_uuid4(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    // With hyphens at 8, 13, 18 and 23, index 14 opens the third group (the version) and index 19
    // the fourth (the variant).
    return text[14] == '4' &&
           (text[19] == '8' || text[19] == '9' || text[19] == 'a' || text[19] == 'b');
}

fs::path binary(const std::string& name) {
    return fs::path(paths::kBinaryDir) / name;
}

}  // namespace tandril::test
