// Request bodies against the real agent: one longer than the limit is
// refused with 413 before it is read, so it never takes the agent's memory;
// one within the limit is read as before.
#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "agent_fixture.h"

namespace tandril::test {
namespace {

constexpr size_t MiB = 1024 * 1024;

// A POST over TLS to the agent on `port`, sent as a browser sends it: the
// client watches for an answer while it uploads, stops once one has come,
// and still reads an answer that came before the agent closed the
// connection. (libcurl gives up on a failed send without reading the answer
// it already holds.)
class Upload {
  public:
    struct Answer {
        int status = 0;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        size_t sent = 0;  // body bytes sent
        // With `reuse`: the status of a `version` request sent on the same
        // connection after the answer; 0 when the connection did not take it.
        int next_status = 0;
        std::string header(const std::string& name) const {
            for (const auto& [k, v] : headers)
                if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
            return "";
        }
        size_t count(const std::string& name) const {
            size_t n = 0;
            for (const auto& h : headers) n += strcasecmp(h.first.c_str(), name.c_str()) == 0;
            return n;
        }
    };

    explicit Upload(int port) : port_(port), ctx_(SSL_CTX_new(TLS_client_method()), SSL_CTX_free) {
        // A send to a connection the agent has closed must fail, not end
        // the test.
        std::signal(SIGPIPE, SIG_IGN);
    }

    Answer post(const std::string& path, size_t size, bool chunked, bool expect_continue,
                bool reuse = false) {
        Answer answer;
        Connection c(ctx_.get(), port_);
        if (!c.ok()) return answer;
        std::string head = "POST " + path +
                           " HTTP/1.1\r\nHost: tandril.localhost\r\n"
                           "Content-Type: application/json\r\n" +
                           (expect_continue ? "Expect: 100-continue\r\n" : "") +
                           (chunked ? std::string("Transfer-Encoding: chunked\r\n")
                                    : "Content-Length: " + std::to_string(size) + "\r\n") +
                           "\r\n";
        c.send(head);
        std::string raw;
        // Waiting for "100 Continue": the agent may answer at once instead.
        if (expect_continue) {
            raw = c.read_head();
            if (raw.rfind("HTTP/1.1 100 ", 0) == 0) {
                raw.clear();
            } else {
                size = 0;
            }
        }
        const std::string piece(64 * 1024, 'a');
        while (answer.sent < size && !c.readable()) {
            size_t n = std::min(piece.size(), size - answer.sent);
            if (!c.send(chunked ? frame(piece.substr(0, n)) : piece.substr(0, n))) break;
            answer.sent += n;
        }
        if (chunked && answer.sent == size && !c.readable()) c.send("0\r\n\r\n");
        raw += c.read_answer(raw);
        parse(raw, answer);
        if (reuse && c.send("GET /tandril/version HTTP/1.1\r\nHost: tandril.localhost\r\n\r\n")) {
            Answer next;
            parse(c.read_answer(""), next);
            answer.next_status = next.status;
        }
        return answer;
    }

  private:
    class Connection {
      public:
        Connection(SSL_CTX* ctx, int port) : ssl_(nullptr, SSL_free) {
            fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(static_cast<std::uint16_t>(port));
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
            ssl_.reset(SSL_new(ctx));
            SSL_set_fd(ssl_.get(), fd_);
            SSL_set_tlsext_host_name(ssl_.get(), "tandril.localhost");
            ok_ = SSL_connect(ssl_.get()) == 1;
        }
        ~Connection() {
            ssl_.reset();
            if (fd_ >= 0) ::close(fd_);
        }
        Connection(const Connection&) = delete;
        Connection& operator=(const Connection&) = delete;
        bool ok() const { return ok_; }
        bool send(const std::string& data) {
            return SSL_write(ssl_.get(), data.data(), static_cast<int>(data.size())) > 0;
        }
        // True once the agent has answered or closed. TLS 1.3 session
        // tickets also make the socket readable, so peek without blocking
        // for application data.
        bool readable() {
            pollfd p{fd_, POLLIN, 0};
            if (SSL_pending(ssl_.get()) > 0) return true;
            if (::poll(&p, 1, 0) <= 0) return false;
            int flags = ::fcntl(fd_, F_GETFL);
            ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
            char c;
            int n = SSL_peek(ssl_.get(), &c, 1);
            bool waiting = n <= 0 && SSL_get_error(ssl_.get(), n) == SSL_ERROR_WANT_READ;
            ::fcntl(fd_, F_SETFL, flags);
            return !waiting;
        }
        // Up to the end of the first header block.
        std::string read_head() {
            std::string raw;
            char c;
            while (raw.find("\r\n\r\n") == std::string::npos && SSL_read(ssl_.get(), &c, 1) == 1)
                raw += c;
            return raw;
        }
        // Reads on from `have` until the answer is complete (by its
        // Content-Length) or the connection ends.
        std::string read_answer(const std::string& have) {
            std::string raw;
            char buf[16384];
            while (!complete(have + raw)) {
                int n = SSL_read(ssl_.get(), buf, sizeof buf);
                if (n <= 0) break;
                raw.append(buf, static_cast<size_t>(n));
            }
            return raw;
        }

      private:
        static bool complete(const std::string& raw) {
            auto end = raw.find("\r\n\r\n");
            if (end == std::string::npos) return false;
            Answer a;
            parse(raw, a);
            return raw.size() >=
                   end + 4 + std::strtoul(a.header("Content-Length").c_str(), nullptr, 10);
        }
        int fd_ = -1;
        std::unique_ptr<SSL, decltype(&SSL_free)> ssl_;
        bool ok_ = false;
    };

    static std::string frame(const std::string& piece) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        return size + piece + "\r\n";
    }
    static void parse(const std::string& raw, Answer& answer) {
        auto end = raw.find("\r\n\r\n");
        if (end == std::string::npos || raw.rfind("HTTP/1.1 ", 0) != 0) return;
        answer.status = std::atoi(raw.c_str() + 9);
        answer.headers.clear();
        size_t line = raw.find("\r\n") + 2;
        while (line < end) {
            size_t next = raw.find("\r\n", line);
            std::string h = raw.substr(line, next - line);
            if (auto colon = h.find(':'); colon != std::string::npos)
                answer.headers.emplace_back(h.substr(0, colon), h.substr(colon + 2));
            line = next + 2;
        }
        answer.body =
            raw.substr(end + 4, std::strtoul(answer.header("Content-Length").c_str(), nullptr, 10));
    }

    int port_;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx_;
};

class RequestBodyLimit : public ::testing::Test {
  protected:
    TempDir home_;
};

TEST_F(RequestBodyLimit, OversizedBodyIsRefusedUnreadWithTheGenericBody) {
    AgentProcess agent(home_.path());
    ASSERT_TRUE(agent.wait_ready()) << agent.process().err();
    Upload upload(agent.port());
    struct Case {
        const char* name;
        std::string path;
        bool chunked;
        bool expect_continue;
    };
    const Case cases[] = {
        {"announced length", "/nope", false, false},
        {"announced length, known path", "/tandril/version", false, false},
        {"announced length, waits for 100 Continue", "/tandril/edit", false, true},
        {"chunked", "/nope", true, false},
        {"chunked, waits for 100 Continue", "/tandril/edit", true, true},
    };
    auto before = agent.peak_rss_kib();
    ASSERT_TRUE(before);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = upload.post(c.path, 64 * MiB, c.chunked, c.expect_continue);
        EXPECT_EQ(r.status, 413);
        EXPECT_EQ(r.body, GENERIC_ERROR_BODY);
        EXPECT_EQ(r.header("Content-Type"), "application/json");
        EXPECT_EQ(r.count("Server"), 1u);
        EXPECT_EQ(r.header("Server"), SERVER_HEADER);
        EXPECT_EQ(r.header("Connection"), "close");
        EXPECT_LT(r.sent, 64 * MiB) << "the answer came before the body was sent";
        EXPECT_EQ(agent.get("/tandril/version").status, 200) << "the agent serves on";
    }
    auto after = agent.peak_rss_kib();
    ASSERT_TRUE(after);
    // Reading even one body whole would add its 64 MiB; a few MiB are the
    // request threads, TLS buffers and the one MiB a chunked body may take.
    EXPECT_LT(*after - *before, 8 * 1024)
        << "peak RSS " << *before << " KiB -> " << *after << " KiB";
    std::cout << "peak RSS " << *before << " KiB -> " << *after << " KiB\n";
    EXPECT_EQ(agent.stop(), 0);
}

// Bodies up to the limit are read whole and answered as before; the limit
// holds at its exact size in both framings. Every error answer ends its
// connection, so a request sent after it on the same connection is never
// read.
TEST_F(RequestBodyLimit, BodiesUpToTheLimitAreRead) {
    AgentProcess agent(home_.path());
    ASSERT_TRUE(agent.wait_ready()) << agent.process().err();
    Upload upload(agent.port());
    struct Case {
        const char* name;
        size_t size;
        bool chunked;
        int status;
    };
    const Case cases[] = {
        {"announced, at the limit", MiB, false, 404},
        {"announced, one byte over", MiB + 1, false, 413},
        {"chunked, at the limit", MiB, true, 404},
        {"chunked, one byte over", MiB + 1, true, 413},
        {"small", 10, false, 404},
        {"empty, chunked", 0, true, 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = upload.post("/nope", c.size, c.chunked, false, true);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, GENERIC_ERROR_BODY);
        EXPECT_EQ(r.count("Server"), 1u);
        EXPECT_EQ(r.header("Connection"), "close");
        EXPECT_EQ(r.count("Keep-Alive"), 0u);
        EXPECT_EQ(r.next_status, 0);
    }
    EXPECT_EQ(agent.stop(), 0);
}

}  // namespace
}  // namespace tandril::test
