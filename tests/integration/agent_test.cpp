// The real agent binary in a temporary HOME.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "agent_fixture.h"
#include "editing/readme_file.h"

namespace tandril::test {
namespace {

// Runs the built agent binary as a child process in a temporary HOME and judges it from outside,
// by its HTTP replies, exit statuses, log text, files and /proc entries. Constructing an
// AgentProcess launches the child, so files that must exist at start-up are written before that
// line. wait_ready then holds the test until the server answers, and stop sends SIGTERM, with 0 as
// the expected status. Logs and file modes that depend on finished work are read after stop, while
// the reload and descriptor tests look at the agent as it runs. Raw OpenSSL connections serve
// where a test needs the certificate itself or a connection held open.
constexpr const char* kVersionBody =
    R"({"status": "success", "tandril": {"version": {"major": 2, "minor": 4, "patch": 8, "build": "66"}}})";
constexpr const char* kGenericBody = GENERIC_ERROR_BODY;
constexpr const char* kServer = SERVER_HEADER;

// GoogleTest builds a new fixture for each test, so home_ starts out unused. Agents started one
// after another within a test share it, which the restart tests rely on. As a member it outlives
// the AgentProcess locals of the test body.
class Agent : public ::testing::Test {
  protected:
    TempDir home_;
};

TEST_F(Agent, VersionAnswersExactJsonWithOneServerHeader) {
    AgentProcess agent(home_.path());
    ASSERT_TRUE(agent.wait_ready()) << agent.process().err();
    auto r = agent.get("/tandril/version");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, kVersionBody);
    EXPECT_EQ(r.header("Content-Type").value_or(""), "application/json");
    // The value check below looks at a single value, so a second Server line would show up only in
    // this count.
    EXPECT_EQ(r.count("Server"), 1u);
    EXPECT_EQ(r.header("Server").value_or(""), kServer);
    EXPECT_EQ(agent.stop(), 0);
}

TEST_F(Agent, ErrorStatusesCarryTheGenericBody) {
    AgentProcess agent(home_.path());
    ASSERT_TRUE(agent.wait_ready()) << agent.process().err();
    struct Case {
        const char* method;
        std::string path;
        long status;
    };
    // A wrong method on a known path gives 405, while a path below a known one is unknown and
    // gives 404. The last target is 9003 characters long ("/x?" and 9000 letters), and its length
    // has to be judged before its unknown path, or the answer would be 404.
    const Case cases[] = {
        {"GET", "/nope", 404},
        {"GET", "/tandril", 404},
        {"GET", "/tandril/version/extra", 404},
        {"POST", "/tandril/version", 405},
        {"DELETE", "/tandril/version", 405},
        {"GET", "/x?" + std::string(9000, 'a'), 414},
    };
    for (const auto& c : cases) {
        // The path is cut to 40 characters so that the 9003-character target does not flood a
        // failure message.
        SCOPED_TRACE(std::string(c.method) + " " + c.path.substr(0, 40));
        auto r = agent.request(c.method, c.path);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, kGenericBody);
        EXPECT_EQ(r.header("Content-Type").value_or(""), "application/json");
        EXPECT_EQ(r.header("Server").value_or(""), kServer);
        EXPECT_EQ(r.count("Server"), 1u);
        // Both 405 cases use /tandril/version, so one fixed list of methods fits them.
        if (c.status == 405) {
            EXPECT_EQ(r.header("Allow").value_or(""), "OPTIONS, GET");
        }
    }
    EXPECT_EQ(agent.stop(), 0);
}

TEST_F(Agent, PreflightIsAnEmpty204WithCorsHeaders) {
    AgentProcess agent(home_.path());
    ASSERT_TRUE(agent.wait_ready()) << agent.process().err();
    // The last path is no endpoint of these tests: the preflight answer must not depend on which
    // path is asked for.
    for (const char* path : {"/tandril/version", "/tandril/edit", "/anything"}) {
        SCOPED_TRACE(path);
        // OPTIONS together with an Origin and a requested method is what makes this a CORS
        // preflight rather than a plain OPTIONS request.
        auto r = agent.request(
            "OPTIONS", path, agent.url(),
            {"Origin: https://acme.localhost", "Access-Control-Request-Method: POST"});
        EXPECT_EQ(r.status, 204);
        EXPECT_TRUE(r.body.empty());
        EXPECT_FALSE(r.header("Content-Type"));
        // HTTP forbids Content-Length in a 204 answer, so even a length of 0 would be wrong here.
        EXPECT_FALSE(r.header("Content-Length"));
        EXPECT_EQ(r.header("Server").value_or(""), kServer);
        EXPECT_EQ(r.header("Access-Control-Allow-Methods").value_or(""), "GET, POST, OPTIONS");
        EXPECT_EQ(r.header("Access-Control-Allow-Headers").value_or(""),
                  "Accept, Content-Type, Origin");
        EXPECT_EQ(r.header("Access-Control-Expose-Headers").value_or(""), "Content-Type");
        // The value is in seconds: 30 days of 86400 seconds are 2592000.
        EXPECT_EQ(r.header("Access-Control-Max-Age").value_or(""), "2592000");
        EXPECT_EQ(r.header("Connection").value_or(""), "keep-alive");
    }
    EXPECT_EQ(agent.stop(), 0);
}

TEST_F(Agent, LogLevelDecidesWhatReachesTheLogs) {
    {
        // Level 30 must drop INFO entries, and level 10 further down must let DEBUG entries
        // through: a lower number logs more.
        AgentProcess agent(home_.path(), {"--log-level", "30"});
        ASSERT_TRUE(agent.wait_ready()) << agent.process().err();
        EXPECT_EQ(agent.stop(), 0);
        EXPECT_EQ(agent.error_log().find("INFO "), std::string::npos) << agent.error_log();
        // wait_ready has already had a 200 for the version request, so an empty access log means
        // that the entry was filtered, not that there was nothing to log.
        EXPECT_EQ(read_file(agent.log("access.log")), "") << "access entries are info entries";
    }
    // A home of its own keeps the first agent's logs out of the texts searched below.
    TempDir home2;
    AgentProcess verbose(home2.path(), {"--log-level", "10"});
    ASSERT_TRUE(verbose.wait_ready());
    EXPECT_EQ(verbose.stop(), 0);
    auto log = verbose.error_log();
    EXPECT_NE(log.find("==> Starting Tandril 2.4.8.66"), std::string::npos);
    EXPECT_NE(log.find("DEBUG "), std::string::npos);
    EXPECT_NE(log.find("Scheduling next NOTIFY tick after"), std::string::npos);
    // The request behind this entry is the one wait_ready made; the test sends none itself.
    EXPECT_NE(read_file(verbose.log("access.log")).find("\"GET /tandril/version HTTP/1.1\" 200"),
              std::string::npos);
}

TEST_F(Agent, ConfigurationFolderAndFilesArePrivate) {
    AgentProcess agent(home_.path());
    ASSERT_TRUE(agent.wait_ready());
    EXPECT_EQ(agent.stop(), 0);
    using fs::perms;
    // Masking with perms::all leaves the nine read, write and execute bits, so the comparisons
    // below are exact: 0700 for folders and 0600 for files. A single extra bit for group or others
    // fails them.
    auto mode = [](const fs::path& p) { return fs::status(p).permissions() & perms::all; };
    EXPECT_EQ(mode(agent.config_dir()), perms::owner_all);
    EXPECT_EQ(mode(agent.config_dir() / "logs"), perms::owner_all);
    for (const char* f : {"pkey.txt", "cert.txt"})
        EXPECT_EQ(mode(agent.config_dir() / f), perms::owner_read | perms::owner_write) << f;
    EXPECT_EQ(mode(agent.log("error.log")), perms::owner_read | perms::owner_write);
    EXPECT_EQ(mode(agent.config_dir() / "brolda_edit.db"), perms::owner_read | perms::owner_write);
}

// The installed key and chain are written once per version: a second start
// leaves them alone, a changed file is put back.
TEST_F(Agent, TlsFilesAreInstalledOncePerVersion) {
    // Runs one agent from start to stop on the shared home and checks whether it logged an
    // installation of the key. Null means that none is expected. With other text one is expected,
    // and the text itself only tells the reader why.
    auto starts = [&](const char* expect_key_log) {
        // Without this, an installation logged by an earlier start could be taken for one of this
        // start. Before the first start there is no such file, which fs::remove accepts without an
        // error.
        fs::remove(home_ / "BroldaTandril" / "logs" / "error.log");
        AgentProcess agent(home_.path());
        ASSERT_TRUE(agent.wait_ready());
        EXPECT_EQ(agent.stop(), 0);
        EXPECT_EQ(agent.error_log().find("Installed pkey.txt") != std::string::npos,
                  expect_key_log != nullptr)
            << agent.error_log();
    };
    starts("first start installs");
    starts(nullptr);
    // The key is changed while no agent runs, so the next start has to notice the difference from
    // the file on disk.
    write_file(home_ / "BroldaTandril" / "pkey.txt", "changed by someone\n");
    starts("a changed key is put back");
}

// The start-up notice: the flag shows it and leaves the marker; a start
// without the flag shows it and deletes the marker; the next start shows none.
TEST_F(Agent, InstallMarkerRules) {
    auto marker = home_ / "BroldaTandril" / ".done_installation";
    write_file(marker, "");
    // Polls because the notice may reach the log after the agent first answers. A start that
    // should show none uses up the full five seconds before this returns false.
    auto notice_shown = [](AgentProcess& a) {
        return wait_for(
            [&] { return a.error_log().find("Brolda Tandril started") != std::string::npos; },
            std::chrono::seconds(5));
    };
    struct Step {
        std::vector<std::string> args;
        bool shown;
        bool marker_after;
    };
    // Each start takes over the marker the one before it left, so the order of the rows matters.
    // The marker is there for the first two starts, and the second deletes it, so the third has
    // nothing to announce.
    const Step steps[] = {{{"--install-done"}, true, true}, {{}, true, false}, {{}, false, false}};
    int i = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE("start " + std::to_string(++i));
        // A notice logged by an earlier start would otherwise count for this one.
        fs::remove(home_ / "BroldaTandril" / "logs" / "error.log");
        AgentProcess agent(home_.path(), step.args);
        ASSERT_TRUE(agent.wait_ready());
        EXPECT_EQ(notice_shown(agent), step.shown);
        EXPECT_EQ(agent.stop(), 0);
        EXPECT_EQ(fs::exists(marker), step.marker_after);
    }
}

TEST_F(Agent, BothHostsOptionsStartTheAgentNormally) {
    // Read before the child starts, so that the comparison at the end covers everything the agent
    // does. Given together, the two options must neither change the hosts file nor make the agent
    // exit as a command.
    std::string before = read_file("/etc/hosts");
    AgentProcess agent(home_.path(), {"--add_tandril_hosts", "--rm_tandril_hosts"});
    ASSERT_TRUE(agent.wait_ready());
    EXPECT_EQ(agent.stop(), 0);
    EXPECT_EQ(read_file("/etc/hosts"), before);
}

TEST_F(Agent, SslFalseServesPlainHttp) {
    write_file(home_ / "BroldaTandril" / "config.txt", "ssl = false\n");
    AgentProcess agent(home_.path());
    // The address has to be passed in: by default wait_ready asks over HTTPS, which this agent
    // does not serve, and would run into its time limit.
    ASSERT_TRUE(agent.wait_ready(agent.plain_url())) << agent.process().err();
    auto r = agent.get("/tandril/version", agent.plain_url());
    EXPECT_EQ(r.body, kVersionBody);
    EXPECT_EQ(r.header("Server").value_or(""), kServer);
    EXPECT_EQ(agent.stop(), 0);
}

// The serial number (upper-case hexadecimal, no leading zeros) of the leaf
// certificate the agent on `port` serves to a new connection; empty when no
// handshake worked.
std::string served_serial(int port) {
    // A new client context does not verify the peer by default, so the handshake can succeed for
    // whatever certificate is served. It also holds no session from an earlier call, so the server
    // cannot resume one and has to present its current certificate.
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()),
                                                          SSL_CTX_free);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string serial;
    // When connecting or the handshake fails, serial stays empty. The callers can then poll this
    // function without handling errors.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        SSL* ssl = SSL_new(ctx.get());
        SSL_set_fd(ssl, fd);
        SSL_set_tlsext_host_name(ssl, "tandril.localhost");
        if (SSL_connect(ssl) == 1) {
            // The get1 form hands over a reference of its own, which X509_free below gives back.
            // The serial number inside belongs to the certificate and is not freed separately.
            if (X509* leaf = SSL_get1_peer_certificate(ssl)) {
                BIGNUM* number = ASN1_INTEGER_to_BN(X509_get_serialNumber(leaf), nullptr);
                // BN_bn2hex allocates the text, so it is copied into serial before OPENSSL_free
                // releases it.
                char* hex = BN_bn2hex(number);
                serial = hex;
                OPENSSL_free(hex);
                // Whole bytes: an odd number of digits comes with a leading 0.
                serial.erase(0, serial.find_first_not_of('0'));
                BN_free(number);
                X509_free(leaf);
            }
            SSL_shutdown(ssl);
        }
        // SSL_set_fd does not pass ownership of the socket, so freeing the connection leaves fd
        // open and it is closed separately.
        SSL_free(ssl);
    }
    ::close(fd);
    return serial;
}

// A new leaf for the agent's key (pkey.txt), signed by the development CA
// with the serial `serial_hex`, followed by the CA: a chain the agent has
// never served.
std::string new_chain(const fs::path& key, const std::string& serial_hex, const fs::path& work) {
    // The extensions come from this file because a signing request made with -subj alone carries
    // none. The subjectAltName entries are what a client compares with the host it asked for.
    write_file(work / "leaf.ext",
               "basicConstraints=critical,CA:FALSE\n"
               "keyUsage=critical,digitalSignature,keyEncipherment\n"
               "extendedKeyUsage=serverAuth\n"
               "subjectAltName=DNS:tandril.localhost,IP:127.0.0.1\n");
    std::string err;
    // The request is made with the agent's own key, so the new leaf matches the pkey.txt already
    // in place and only cert.txt has to change. A function that returns a value cannot use ASSERT,
    // so a failure is recorded here and the caller stops on HasFailure.
    EXPECT_EQ(run_command({"/usr/bin/openssl", "req", "-new", "-key", key.string(), "-subj",
                           "/O=Tandril Development/CN=tandril.localhost", "-out",
                           (work / "leaf.csr").string()},
                          {}, nullptr, &err),
              0)
        << err;
    // The serial is set explicitly so that the test can recognise this leaf when it is served.
    EXPECT_EQ(
        run_command({"/usr/bin/openssl", "x509", "-req", "-in", (work / "leaf.csr").string(), "-CA",
                     devkit("ca.pem").string(), "-CAkey", devkit("ca-key.pem").string(),
                     "-set_serial", "0x" + serial_hex, "-days", "30", "-sha256", "-extfile",
                     (work / "leaf.ext").string(), "-out", (work / "leaf.pem").string()},
                    {}, nullptr, &err),
        0)
        << err;
    // The leaf has to come first, followed by its issuer: that is the order in which OpenSSL reads
    // a chain file.
    return read_file(work / "leaf.pem") + read_file(devkit("ca.pem"));
}

// SIGHUP reloads the TLS files in place. Files that do not load leave the
// running certificate serving; good files are taken, and new connections
// get the new chain.
TEST_F(Agent, ReloadKeepsTheCertificateWhenNewFilesAreBad) {
    AgentProcess agent(home_.path());
    ASSERT_TRUE(agent.wait_ready());
    const std::string first_serial = served_serial(agent.port());
    ASSERT_FALSE(first_serial.empty());
    auto cert = agent.config_dir() / "cert.txt";
    // The PEM markers are in order but the text between them is no certificate, so loading fails
    // on the content and not on a missing file.
    write_file(cert, "-----BEGIN CERTIFICATE-----\nnot a certificate\n-----END CERTIFICATE-----\n");
    agent.process().signal(SIGHUP);
    // A signal is handled at some later moment, so the log line is awaited. Checking the serial at
    // once could pass merely because the reload had not begun.
    ASSERT_TRUE(wait_for([&] {
        return agent.error_log().find("Kept the current TLS certificate") != std::string::npos;
    }));
    EXPECT_EQ(agent.get("/tandril/version").status, 200);
    EXPECT_EQ(served_serial(agent.port()), first_serial);

    TempDir work;
    // The decimal digits of the process id are valid hexadecimal too. Process 123 gives 5EED0F123,
    // an odd nine digits. OpenSSL prints that as 05EED0F123, and served_serial strips the zero, so
    // the texts compare equal.
    const std::string serial = "5EED0F" + std::to_string(::getpid());
    ASSERT_NE(serial, first_serial);
    const std::string chain = new_chain(agent.config_dir() / "pkey.txt", serial, work.path());
    // Stops here if openssl failed, before an empty or partial chain is installed as cert.txt.
    ASSERT_FALSE(HasFailure());
    write_file(cert, chain);
    agent.process().signal(SIGHUP);
    ASSERT_TRUE(wait_for([&] {
        return agent.error_log().find("Loaded the TLS certificate again") != std::string::npos;
    }));
    EXPECT_NE(agent.error_log().find("Gracefully restarting HTTP server"), std::string::npos);
    // Polled, since a new connection may still get the old chain for a moment after the log line.
    EXPECT_TRUE(wait_for([&] { return served_serial(agent.port()) == serial; }))
        << "still serving " << served_serial(agent.port());
    EXPECT_EQ(agent.get("/tandril/version").status, 200);
    EXPECT_EQ(agent.stop(), 0);
}

// A TLS connection to the agent on `port` that made one request and then
// stays open, idle.
class IdleConnection {
  public:
    // Returns at the first step that fails and leaves ok_ false. The fields start as -1 and null,
    // so the destructor can clean up from whichever step was reached.
    IdleConnection(SSL_CTX* ctx, int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
        ssl_ = SSL_new(ctx);
        SSL_set_fd(ssl_, fd_);
        SSL_set_tlsext_host_name(ssl_, "tandril.localhost");
        if (SSL_connect(ssl_) != 1) return;
        std::string req = "GET /tandril/version HTTP/1.1\r\nHost: tandril.localhost\r\n\r\n";
        SSL_write(ssl_, req.data(), static_cast<int>(req.size()));
        char buf[1024];
        // Any byte of the answer shows that the agent accepted this connection and served it. A
        // connection still waiting in the listen queue would occupy nothing in the agent and prove
        // nothing.
        ok_ = SSL_read(ssl_, buf, sizeof buf) > 0;
    }
    // The TLS state goes first and the socket after it, since SSL_free does not close a descriptor
    // set with SSL_set_fd.
    ~IdleConnection() {
        if (ssl_) SSL_free(ssl_);
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would free the same TLS state and close the same descriptor twice.
    IdleConnection(const IdleConnection&) = delete;
    IdleConnection& operator=(const IdleConnection&) = delete;
    bool ok() const { return ok_; }

  private:
    int fd_ = -1;
    SSL* ssl_ = nullptr;
    bool ok_ = false;
};

TEST_F(Agent, IdleKeepAliveConnectionsDoNotStarveNewRequests) {
    AgentProcess agent(home_.path());
    ASSERT_TRUE(agent.wait_ready());
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()),
                                                          SSL_CTX_free);
    std::vector<std::unique_ptr<IdleConnection>> idle;
    // Each connection has been served once before the next one opens, so all 64 are idle
    // keep-alive connections when the loop ends. The first that cannot be served ends the test
    // with its number.
    for (int i = 0; i < 64; ++i) {
        idle.push_back(std::make_unique<IdleConnection>(ctx.get(), agent.port()));
        ASSERT_TRUE(idle.back()->ok()) << "connection " << i;
    }
    // The keep-alive timeout is 5 s; a request that waited for an idle
    // connection to give up its thread would run past this limit.
    HttpRequest r;
    r.url = agent.url() + "/tandril/version";
    r.ca_file = devkit("ca.pem").string();
    r.timeout_ms = 2500;
    auto reply = http(r);
    EXPECT_EQ(reply.status, 200) << reply.error;
    // Closed before SIGTERM, so that the stop below does not depend on how the agent treats idle
    // clients.
    idle.clear();
    EXPECT_EQ(agent.stop(), 0);
}

// Each text pairs the number with the link target, as in "7 -> socket:[4242]", so that a failure
// names the resource. The second list is a subset of the first.
struct Descriptors {
    // Descriptors beyond 0-2 whose flags were read.
    std::vector<std::string> examined;
    // Those of them without O_CLOEXEC.
    std::vector<std::string> inheritable;
};

// The descriptors of a running agent (beyond 0-2) from /proc/<pid>/fdinfo,
// each with what it refers to.
Descriptors descriptors_of(pid_t pid) {
    Descriptors out;
    const fs::path proc = "/proc/" + std::to_string(pid);
    std::error_code ec;
    // With an error code passed in, a folder that cannot be opened gives no entries instead of an
    // exception, and both lists come back empty.
    for (const auto& entry : fs::directory_iterator(proc / "fdinfo", ec)) {
        const std::string name = entry.path().filename().string();
        if (std::stoi(name) <= 2) continue;
        const std::string info = read_file(entry.path());
        const auto at = info.find("flags:");
        if (at == std::string::npos) continue;  // closed meanwhile
        // The kernel writes the flags in octal, hence base 8. Skipping the six characters of
        // "flags:" leaves a tab, which stoul passes over. For example, 02100002 contains the bit
        // 02000000 and counts as close-on-exec, while 0100002 does not.
        const unsigned long flags = std::stoul(info.substr(at + 6), nullptr, 8);
        std::error_code link_ec;
        // The descriptor may close between the two reads. The link then reads as an empty path and
        // the entry keeps only its number.
        const std::string described =
            name + " -> " + fs::read_symlink(proc / "fd" / name, link_ec).string();
        out.examined.push_back(described);
        if (!(flags & 02000000)) out.inheritable.push_back(described);  // O_CLOEXEC
    }
    return out;
}

bool any_contains(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& line : lines)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// Every descriptor the agent holds is close-on-exec, the log files and the
// database as well as a connection the listener accepted: a program the
// agent starts inherits none of them.
TEST_F(Agent, EveryDescriptorIsCloseOnExec) {
    AgentProcess agent(home_.path());
    ASSERT_TRUE(agent.wait_ready());
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()),
                                                          SSL_CTX_free);
    // Has to stay open until the descriptors are listed, or the accepted socket would no longer be
    // among them.
    IdleConnection idle(ctx.get(), agent.port());
    ASSERT_TRUE(idle.ok());
    const Descriptors fds = descriptors_of(agent.process().pid());
    std::string listed;
    for (const auto& d : fds.examined) listed += "\n  " + d;
    // The list must hold what the agent is known to have open, or an empty
    // or unreadable /proc would pass.
    EXPECT_TRUE(any_contains(fds.examined, "error.log")) << "examined:" << listed;
    EXPECT_TRUE(any_contains(fds.examined, "brolda_edit.db")) << "examined:" << listed;
    EXPECT_TRUE(any_contains(fds.examined, "socket:")) << "examined:" << listed;
    listed.clear();
    for (const auto& d : fds.inheritable) listed += "\n  " + d;
    EXPECT_TRUE(fds.inheritable.empty()) << "descriptors without close-on-exec:" << listed;
    EXPECT_EQ(agent.stop(), 0);
}

TEST_F(Agent, CommandLineExitStatuses) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* text;  // expected in stdout (status 0) or stderr
    };
    const Case cases[] = {
        {{"--help"}, 0, "Start Tandril (default) or run command and exit"},
        {{"--log-level", "abc"},
         2,
         "tandril: error: argument --log-level: invalid int value: 'abc'"},
        {{"--no-such-option"}, 2, "tandril: error: "},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{binary("tandril").string()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string out, err;
        // run_command waits for the exit status, so each case has to end by itself without staying
        // on as a server.
        EXPECT_EQ(run_command(argv, {{"HOME", home_.path().string()}}, &out, &err), c.status)
            << c.args[0];
        // Help is a normal result and goes to stdout; a usage error goes to stderr with status 2.
        EXPECT_NE((c.status == 0 ? out : err).find(c.text), std::string::npos) << out << err;
        // All cases share one home in which no agent has run, so a logs folder could only come
        // from these commands.
        EXPECT_FALSE(fs::exists(home_ / "BroldaTandril" / "logs"))
            << "no logging set up for " << c.args[0];
    }
}

// An agent ended during an edit start, before the file joined the store,
// leaves that start's edit folder without a row: the partial download, or
// the whole one with or without its information file. The next start
// removes it. A folder without a row that holds anything else (a file
// saved after the information file, a second file, a folder) may hold
// work, and stays.
TEST_F(Agent, StartUpRemovesTheFoldersOfEditStartsItWasEndedIn) {
    const fs::path temp = home_.path() / "BroldaTandril" / "temp";
    // Uses the agent's own create_readme, so the information file has the name and content that
    // the start-up check looks for. The returned path is needed for its time.
    const auto readme = [&](const std::string& folder) {
        return create_readme(temp / folder, "plan.txt",
                             ReadmeFacts{(temp / folder / "plan.txt").string(), "/Docs/plan.txt",
                                         "alice", "https://acme.localhost"});
    };
    struct Case {
        const char* folder;
        std::vector<std::string> files;
        bool with_readme;
        bool saved_after_readme;
        bool removed;
    };
    // Without an information file, a single file passes for a complete download (WHOLE1). A second
    // one keeps the folder (TWO001), even beside a partial download (MIXED1). START1 and SAVED1
    // hold the same files and differ only in the time of plan.txt.
    const Case cases[] = {
        {"PART01", {"plan.txt.downloading"}, false, false, true},
        {"EMPTY1", {}, false, false, true},
        {"WHOLE1", {"plan.txt"}, false, false, true},
        {"START1", {"plan.txt"}, true, false, true},
        {"SAVED1", {"plan.txt"}, true, true, false},
        {"TWO001", {"plan.txt", "notes.txt"}, false, false, false},
        {"MIXED1", {"plan.txt.downloading", "notes.txt", "plan.txt"}, false, false, false},
    };
    // The files are written before the information file, as in a real edit start, so in START1
    // plan.txt is not the newer one.
    for (const Case& c : cases) {
        fs::create_directories(temp / c.folder);
        for (const std::string& file : c.files) write_file(temp / c.folder / file, "some bytes");
        if (!c.with_readme) continue;
        const fs::path info = readme(c.folder);
        // Sets the time instead of waiting. Five seconds is far enough ahead for the file to count
        // as newer even where file times are coarse.
        if (c.saved_after_readme)
            fs::last_write_time(temp / c.folder / "plan.txt",
                                fs::last_write_time(info) + std::chrono::seconds(5));
    }
    // Built apart from the table, whose rows can only describe files.
    fs::create_directories(temp / "NESTED" / "inner");
    AgentProcess agent(home_.path());
    ASSERT_TRUE(agent.wait_ready()) << agent.process().err();
    // Checked as soon as the agent answers, so the clean-up has to be finished before it serves.
    // The home is new, so none of these folders has a row in the store.
    for (const Case& c : cases) EXPECT_EQ(fs::exists(temp / c.folder), !c.removed) << c.folder;
    EXPECT_TRUE(fs::exists(temp / "NESTED" / "inner"));
    EXPECT_EQ(read_file(temp / "SAVED1" / "plan.txt"), "some bytes");
    EXPECT_EQ(agent.stop(), 0);
}

TEST_F(Agent, StopsCleanlyOnSigterm) {
    AgentProcess agent(home_.path());
    ASSERT_TRUE(agent.wait_ready());
    EXPECT_EQ(agent.stop(), 0);
    // Read after the process has ended, when its last lines have been written.
    auto log = agent.error_log();
    auto stopped = log.find("Stopped NOTIFY task");
    auto exited = log.find("Bus EXITED");
    // Both positions must be real before they are compared: npos is the largest value, so a
    // missing "Bus EXITED" would pass the less-than check.
    ASSERT_NE(stopped, std::string::npos);
    ASSERT_NE(exited, std::string::npos);
    // The NOTIFY task has to end while the bus is still there, so its line must come first.
    EXPECT_LT(stopped, exited);
}

}  // namespace
}  // namespace tandril::test
