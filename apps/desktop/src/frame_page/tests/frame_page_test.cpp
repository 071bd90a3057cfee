// The local page server over real TLS on loopback. Each test runs in a
// process of its own; where the system allows it, that process gets a
// private network namespace, so the fixed ports are its own.
#include "frame_page/frame_page.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <thread>

#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <mutex>
#include <string>
#include <vector>

namespace frame_page {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs before main, while the process has one thread: a private loopback.
const bool private_network = [] {
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ifreq ifr{};
  std::snprintf(ifr.ifr_name, IFNAMSIZ, "lo");
  const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 &&
                  (ifr.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0);
  if (fd >= 0) ::close(fd);
  return up;
}();

int hold(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << port;
  EXPECT_EQ(::listen(fd, 1), 0);
  return fd;
}

// A plain TCP connection to the server.
int connected(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

std::size_t threads_of_this_process() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Whether the server has closed `fd`: its end reads as closed, or a write
// to it fails.
bool closed_by_server(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) == 1) {
    char c;
    const auto n = ::recv(fd, &c, 1, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN)) return true;
  }
  return false;
}

// The same over TLS on a non-blocking socket: a close notice, or the
// connection's end (the session tickets a server may send are no answer).
bool closed_over_tls(SSL* ssl) {
  char c;
  const int n = SSL_read(ssl, &c, 1);
  if (n > 0) return true;  // no answer comes before the head ends
  const int e = SSL_get_error(ssl, n);
  return e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE;
}

double cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Pinned {
  std::string host;
  std::uint16_t port = 0;
  std::string der;
};

class FramePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!private_network) GTEST_LOG_(WARNING) << "no private network; using the machine's ports";
  }

  frame_page::Setup make_setup(std::vector<std::string> known = {"https://home.example:8443"}) {
    frame_page::Setup s;
    s.log = [this](std::string_view line) {
      std::lock_guard lock(mu_);
      log_.emplace_back(line);
    };
    s.known_origins = [known] { return known; };
    s.pin = [this](std::string_view host, std::uint16_t port, std::string der) {
      pinned_.push_back({std::string(host), port, std::move(der)});
    };
    s.frame_page = "<p>frame</p>";
    s.board_page = "<p>the board page</p>";
    s.site_page = "<p>the site page, a little longer</p>";
    return s;
  }

  // Starts the server and returns its port.
  std::uint16_t started(std::optional<Bounds> bounds = std::nullopt) {
    auto setup = make_setup();
    if (bounds) setup.bounds = *bounds;
    start(std::move(setup));
    EXPECT_TRUE(origin().has_value());
    EXPECT_EQ(pinned_.size(), 1u);
    if (!origin() || pinned_.empty()) return 0;
    return pinned_[0].port;
  }

  std::string pem() const {
    const auto* p = reinterpret_cast<const unsigned char*>(pinned_.at(0).der.data());
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(pinned_[0].der.size()));
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    X509_free(cert);
    return out;
  }

  struct Reply {
    long status = 0;
    std::vector<std::string> headers;  // in the order received, without CRLF
    std::string body;
  };

  // One request through libcurl, trusting only the pinned certificate;
  // `patience` bounds the whole request (none by default).
  Reply curl(std::uint16_t port, const std::string& method, const std::string& path,
             std::chrono::seconds patience = std::chrono::seconds(0)) {
    Reply r;
    const std::string ca = pem();
    CURL* c = curl_easy_init();
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + path;
    curl_blob blob{const_cast<char*>(ca.data()), ca.size(), CURL_BLOB_COPY};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(patience.count()));
    if (method == "HEAD")
      curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    else if (method != "GET")
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(
        c, CURLOPT_HEADERFUNCTION, +[](char* d, size_t, size_t n, void* u) -> size_t {
          std::string line(d, n);
          while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
          if (!line.empty() && !line.starts_with("HTTP/"))
            static_cast<Reply*>(u)->headers.push_back(line);
          return n;
        });
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &r);
    curl_easy_setopt(
        c, CURLOPT_WRITEFUNCTION, +[](char* d, size_t, size_t n, void* u) -> size_t {
          static_cast<std::string*>(u)->append(d, n);
          return n;
        });
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
    const CURLcode rc = curl_easy_perform(c);
    EXPECT_EQ(rc, CURLE_OK) << curl_easy_strerror(rc);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    curl_easy_cleanup(c);
    return r;
  }

  // Sends `bytes` as they stand over a verified TLS connection and returns
  // everything the server wrote back.
  std::string raw(std::uint16_t port, const std::string& bytes) {
    SSL_CTX* ctx = client_ctx();
    const int fd = connected(port);
    SSL* ssl = SSL_new(ctx);
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1");
    SSL_set_fd(ssl, fd);
    std::string out;
    EXPECT_EQ(SSL_connect(ssl), 1);
    EXPECT_EQ(SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())),
              static_cast<int>(bytes.size()));
    char buf[4096];
    for (int n; (n = SSL_read(ssl, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    SSL_free(ssl);
    ::close(fd);
    SSL_CTX_free(ctx);
    return out;
  }

  // A TLS client trusting only the pinned certificate.
  SSL_CTX* client_ctx() const {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    const auto* p = reinterpret_cast<const unsigned char*>(pinned_.at(0).der.data());
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(pinned_[0].der.size()));
    X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), cert);
    X509_free(cert);
    X509_VERIFY_PARAM_set_flags(SSL_CTX_get0_param(ctx), X509_V_FLAG_PARTIAL_CHAIN);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    return ctx;
  }

  std::mutex mu_;
  std::vector<std::string> log_;
  std::vector<Pinned> pinned_;
};

TEST_F(FramePageTest, TakesTheFirstPortAndPinsItsFreshCertificate) {
  const auto port = started();
  ASSERT_EQ(port, 47311);
  EXPECT_EQ(*origin(), "https://127.0.0.1:47311");
  EXPECT_EQ(pinned_[0].host, "127.0.0.1");
  EXPECT_THAT(log_, ElementsAre("sealed frame: its page is served at "
                                "https://127.0.0.1:47311/sealed-frame.html"));

  const auto* p = reinterpret_cast<const unsigned char*>(pinned_[0].der.data());
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(pinned_[0].der.size()));
  ASSERT_NE(cert, nullptr);
  char cn[128] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
  EXPECT_STREQ(cn, "Ombrel sealed frame (this computer)");
  EXPECT_EQ(X509_check_ip_asc(cert, "127.0.0.1", 0), 1);
  EXPECT_EQ(X509_check_issued(cert, cert), X509_V_OK);  // self-signed
  EVP_PKEY* key = X509_get0_pubkey(cert);
  EXPECT_TRUE(EVP_PKEY_is_a(key, "EC"));
  char group[32] = {};
  EVP_PKEY_get_group_name(key, group, sizeof group, nullptr);
  EXPECT_STREQ(group, "prime256v1");
  X509_free(cert);

  // A second certificate is another key: nothing carries over between starts.
  auto again = tls::make(47311, nullptr);
  ASSERT_TRUE(again) << again.error();
  EXPECT_NE(again->der, pinned_[0].der);
}

TEST_F(FramePageTest, TakesTheNextPortWhenOneIsHeld) {
  const int held = hold(47311);
  EXPECT_EQ(started(), 47312);
  EXPECT_EQ(origin(), "https://127.0.0.1:47312");
  EXPECT_EQ(curl(47312, "GET", "/sealed-frame.html").body, "<p>frame</p>");
  ::close(held);
}

TEST_F(FramePageTest, TakesItsPortBackWhileAnEarlierRunsConnectionsLinger) {
  // A connection closed first by its listening side lingers in TIME-WAIT on
  // that port for a minute after the listener is gone. The earlier run was
  // this server, which lets its port be taken again (the system asks that
  // of both sides).
  const int earlier = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  ASSERT_EQ(::setsockopt(earlier, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on), 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(47311);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(earlier, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(earlier, 1), 0);
  const int client = connected(47311);
  const int served = ::accept(earlier, nullptr, nullptr);
  ASSERT_GE(served, 0);
  ::close(served);
  ::close(earlier);
  char c;
  EXPECT_EQ(::recv(client, &c, 1, 0), 0);
  ::close(client);
  EXPECT_EQ(started(), 47311);
}

TEST_F(FramePageTest, StaysOffWhenEveryPortIsHeld) {
  const int a = hold(47311), b = hold(47312), c = hold(47313);
  start(make_setup());
  EXPECT_EQ(origin(), std::nullopt);
  EXPECT_TRUE(pinned_.empty());
  EXPECT_THAT(log_, ElementsAre("sealed frame: none of the ports [47311, 47312, 47313] was "
                                "free; live pieces use the server's own page"));
  for (int fd : {a, b, c}) ::close(fd);
}

TEST_F(FramePageTest, AnswersPagesAndNotFoundByTable) {
  const auto port = started();
  ASSERT_NE(port, 0);
  const std::vector<std::string> page_headers = {
      "Connection: close",
      "",  // the content length, filled per row
      "Content-Type: text/html; charset=utf-8",
      "Content-Security-Policy: frame-ancestors https://home.example:8443",
      "X-Content-Type-Options: nosniff",
      "Referrer-Policy: no-referrer",
      "Cache-Control: no-store",
      "Permissions-Policy: camera=(), microphone=(), geolocation=(), payment=(), usb=()",
      "Document-Isolation-Policy: isolate-and-credentialless"};
  struct Row {
    std::string method, path;
    long status;
    std::string body;
    std::size_t length;
  };
  const Row rows[] = {
      {"GET", "/sealed-frame.html", 200, "<p>frame</p>", 12},
      {"GET", "/sealed-board.html?piece=7&x=%0d%0a", 200, "<p>the board page</p>", 21},
      {"GET", "/sealed-board.html", 200, "<p>the board page</p>", 21},
      {"HEAD", "/sealed-site.html", 200, "", 37},
      {"POST", "/sealed-frame.html", 404, "", 0},
      {"OPTIONS", "/sealed-frame.html", 404, "", 0},
      {"get", "/sealed-frame.html", 404, "", 0},
      {"GET", "/sealed-other.html", 404, "", 0},
      {"GET", "/", 404, "", 0},
      {"GET", "/sealed-frame.html/", 404, "", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.method + " " + row.path);
    const auto r = curl(port, row.method, row.path);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.body, row.body);
    if (row.status == 200) {
      auto want = page_headers;
      want[1] = "Content-Length: " + std::to_string(row.length);
      EXPECT_EQ(r.headers, want);
    } else {
      EXPECT_THAT(r.headers, ElementsAre("Connection: close", "Content-Length: 0"));
    }
  }
}

TEST_F(FramePageTest, HostRules) {
  const auto port = started();
  ASSERT_NE(port, 0);
  const std::string at = "127.0.0.1:" + std::to_string(port);
  struct Row {
    std::string head;
    bool page;
  };
  const Row rows[] = {
      {"GET /sealed-frame.html HTTP/1.1\r\nHost: " + at + "\r\n\r\n", true},
      {"GET /sealed-frame.html HTTP/1.1\r\nHOST: " + at + "\r\n\r\n", true},
      {"GET /sealed-frame.html HTTP/1.1\r\n  host  :   " + at + "  \r\n\r\n", true},
      {"GET /sealed-frame.html HTTP/1.1\r\nAccept: */*\r\nhost:" + at + "\r\n\r\n", true},
      {"GET /sealed-frame.html HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\n\r\n",
       false},
      {"GET /sealed-frame.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false},
      {"GET /sealed-frame.html HTTP/1.1\r\nHost: 127.0.0.1:47399\r\n\r\n", false},
      {"GET /sealed-frame.html HTTP/1.1\r\nAccept: */*\r\n\r\n", false},
      {"GET /sealed-frame.html HTTP/1.1\r\nX-Host: " + at + "\r\n\r\n", false},
      // The first Host line decides.
      {"GET /sealed-frame.html HTTP/1.1\r\nHost: evil\r\nHost: " + at + "\r\n\r\n", false},
      {"", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.head);
    const auto out = row.head.empty() ? raw(port, "\r\n\r\n") : raw(port, row.head);
    EXPECT_EQ(out.starts_with("HTTP/1.1 200 OK\r\n"), row.page) << out;
    if (!row.page) {
      EXPECT_EQ(out, "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
    }
  }
}

TEST_F(FramePageTest, AnOverlongHeadIsJudgedOnWhatWasRead) {
  const auto port = started();
  ASSERT_NE(port, 0);
  // 16384 bytes (one TLS record) with no blank line: the reading stops there.
  std::string head = "GET /sealed-frame.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                     "\r\nX-Filler: ";
  head.resize(16384, 'a');
  EXPECT_THAT(raw(port, head), HasSubstr("\r\n\r\n<p>frame</p>"));
}

TEST_F(FramePageTest, AnOriginThatCouldShapeAHeaderNeverReachesOne) {
  frame_page::Setup s = make_setup(
      {"https://a.example", "https://b.example\r\nSet-Cookie: x=1", "https://c.example\nX: 1",
       "https://d.example\rX: 1", "https://e.example f", "https://g.example,h",
       "https://i.example;script-src *", "", "https://j.example:9443"});
  const std::string head = "GET /sealed-frame.html HTTP/1.1\r\nHost: 127.0.0.1:47311\r\n\r\n";
  const auto out = respond(head, 47311, s);
  EXPECT_THAT(out, HasSubstr("\r\nContent-Security-Policy: frame-ancestors https://a.example "
                             "https://j.example:9443\r\nX-Content-Type-Options"));
  for (const char* bad : {"Set-Cookie", "X: 1", "b.example", "e.example", "g.example", "i.example"})
    EXPECT_THAT(out, Not(HasSubstr(bad)));

  frame_page::Setup none =
      make_setup({"https://e.example f", "https://g.example,h", "a;b", "\r\n", ""});
  EXPECT_THAT(respond(head, 47311, none),
              HasSubstr("\r\nContent-Security-Policy: frame-ancestors 'none'\r\n"));
  EXPECT_THAT(respond(head, 47311, make_setup({})),
              HasSubstr("\r\nContent-Security-Policy: frame-ancestors 'none'\r\n"));
}

TEST_F(FramePageTest, ConnectionsThatSendNothingCostNoThreads) {
  const auto port = started();
  ASSERT_NE(port, 0);
  std::vector<int> idle;
  for (int i = 0; i < 50; ++i) idle.push_back(connected(port));
  // Taken from the queue after the idle ones, and answered beside them.
  EXPECT_EQ(curl(port, "GET", "/sealed-frame.html").body, "<p>frame</p>");
  EXPECT_LT(threads_of_this_process(), 10u);
  for (int fd : idle) ::close(fd);
}

TEST_F(FramePageTest, IdleConnectionsFillingEverySlotDoNotHoldUpARealClient) {
  // Four times as many held connections as slots, and deadlines far beyond
  // the test's patience: only the oldest giving up its slot lets the client in.
  constexpr std::size_t kSlots = 8;
  const auto port = started(Bounds{.connections = kSlots,
                                   .evictable_after = std::chrono::milliseconds(200),
                                   .handshake = std::chrono::minutes(10),
                                   .request = std::chrono::minutes(10)});
  ASSERT_NE(port, 0);
  SSL_CTX* ctx = client_ctx();
  struct Row {
    const char* what;
    bool handshake;  // whether each idle connection completes its handshake first
  };
  for (const Row row : {Row{"sending nothing", false}, Row{"idle after the handshake", true}}) {
    SCOPED_TRACE(row.what);
    std::vector<int> idle;
    std::vector<SSL*> sessions;
    for (std::size_t i = 0; i < 4 * kSlots; ++i) {
      idle.push_back(connected(port));
      if (!row.handshake) continue;
      SSL* ssl = SSL_new(ctx);
      SSL_set_fd(ssl, idle.back());
      // Only the first slots' worth complete; the others wait in the queue.
      if (i < kSlots) {
        ASSERT_EQ(SSL_connect(ssl), 1);
      }
      sessions.push_back(ssl);
    }
    for (int round = 0; round < 3; ++round)
      EXPECT_EQ(curl(port, "GET", "/sealed-frame.html", std::chrono::seconds(60)).body,
                "<p>frame</p>");
    for (SSL* ssl : sessions) SSL_free(ssl);
    for (int fd : idle) ::close(fd);
  }
  SSL_CTX_free(ctx);
}

// The opening bytes of a real handshake, from a client over memory.
std::string client_hello(SSL_CTX* ctx) {
  SSL* memory = SSL_new(ctx);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(memory, in, out);
  SSL_set_connect_state(memory);
  SSL_do_handshake(memory);
  char* data = nullptr;
  const long n = BIO_get_mem_data(out, &data);
  std::string hello(data, static_cast<std::size_t>(n));
  SSL_free(memory);
  return hello;
}

// A TLS client whose bytes the test carries to the socket itself, in parts
// and with pauses, so a handshake can be made as slow as the test likes.
class Paced {
 public:
  Paced(int fd, SSL_CTX* ctx)
      : fd_(fd), ssl_(SSL_new(ctx)), began_(std::chrono::steady_clock::now()) {
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl_, in_, out_);
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), "127.0.0.1");
    SSL_set_connect_state(ssl_);
  }
  ~Paced() {
    SSL_free(ssl_);
    ::close(fd_);
  }
  bool handshake_done() {
    if (SSL_is_init_finished(ssl_)) return true;
    if (SSL_do_handshake(ssl_) == 1) {
      took_ = std::chrono::steady_clock::now() - began_;
      return true;
    }
    return false;
  }
  std::chrono::steady_clock::duration handshake_took() const { return took_; }
  void write(const std::string& bytes) {
    SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
  }
  // What the client has to send, in `parts` sends with `pause` after each.
  bool send_out(int parts, std::chrono::milliseconds pause) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(out_, &data);
    const std::string all(data, static_cast<std::size_t>(n));
    (void)BIO_reset(out_);
    for (int part = 0; part < parts; ++part) {
      const std::size_t from = all.size() * part / parts, to = all.size() * (part + 1) / parts;
      if (to > from && ::send(fd_, all.data() + from, to - from, MSG_NOSIGNAL) !=
                           static_cast<ssize_t>(to - from))
        return false;
      std::this_thread::sleep_for(pause);
    }
    return true;
  }
  // Takes what the server sent within `patience` into the client.
  bool take_in(std::chrono::milliseconds patience) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(patience.count())) != 1) return false;
    char buf[16384];
    const auto n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    BIO_write(in_, buf, static_cast<int>(n));
    return true;
  }
  std::string read_all(std::chrono::milliseconds patience) {
    std::string out;
    while (take_in(patience)) {
      char buf[4096];
      for (int n; (n = SSL_read(ssl_, buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  int fd_;
  SSL* ssl_;
  BIO* in_ = nullptr;
  BIO* out_ = nullptr;
  std::chrono::steady_clock::time_point began_;
  std::chrono::steady_clock::duration took_{};
};

// The handshake and the request have a deadline each: trickled, either is
// cut off at its own; a slow handshake and then a slow request, each within
// its step's deadline and together well past it, are answered.
TEST_F(FramePageTest, TheHandshakeAndTheRequestHaveADeadlineEach) {
  using std::chrono::milliseconds;
  const auto port = started(Bounds{.handshake = milliseconds(1000), .request = milliseconds(1000)});
  ASSERT_NE(port, 0);
  SSL_CTX* ctx = client_ctx();
  const std::string head =
      "GET /sealed-frame.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nX-Filler: " + std::string(400, 'a');

  // One byte every 20 ms: each arrives well within any per-read time-out,
  // the whole never within its step's deadline.
  struct Row {
    const char* what;
    bool handshake_first;
  };
  for (const Row row : {Row{"handshake", false}, Row{"head", true}}) {
    SCOPED_TRACE(row.what);
    const std::string trickled = row.handshake_first ? head : client_hello(ctx);
    ASSERT_GT(trickled.size(), 100u);
    const int fd = connected(port);
    SSL* ssl = nullptr;
    if (row.handshake_first) {
      ssl = SSL_new(ctx);
      SSL_set_fd(ssl, fd);
      ASSERT_EQ(SSL_connect(ssl), 1);
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    bool closed = false;
    for (char c : trickled) {
      const bool sent = ssl ? SSL_write(ssl, &c, 1) == 1 : ::send(fd, &c, 1, MSG_NOSIGNAL) == 1;
      std::this_thread::sleep_for(milliseconds(20));
      if (!sent || (ssl ? closed_over_tls(ssl) : closed_by_server(fd))) {
        closed = true;
        break;
      }
    }
    EXPECT_TRUE(closed);
    SSL_free(ssl);
    ::close(fd);
  }

  // A handshake that takes 600 ms (its client's flights trickled), then
  // 600 ms before the head: 1.2 s in all, each step within its own second.
  Paced client(connected(port), ctx);
  while (!client.handshake_done()) {
    ASSERT_TRUE(client.send_out(4, milliseconds(150)));
    ASSERT_TRUE(client.take_in(milliseconds(2000)));
  }
  ASSERT_TRUE(client.send_out(1, milliseconds(0)));  // the client's last flight ends the handshake
  std::this_thread::sleep_for(milliseconds(600));
  client.write(head + "\r\n\r\n");
  ASSERT_TRUE(client.send_out(1, milliseconds(0)));
  EXPECT_THAT(client.read_all(milliseconds(2000)), HasSubstr("\r\n\r\n<p>frame</p>"));
  EXPECT_GT(client.handshake_took(), milliseconds(500));
  SSL_CTX_free(ctx);
}

TEST_F(FramePageTest, OutOfDescriptorsTheServerWaitsAndThenServesAgain) {
  const auto port = started(Bounds{.backoff = std::chrono::milliseconds(200)});
  ASSERT_NE(port, 0);
  const int waiting = connected(port);
  // The next descriptor number is the limit: every accept fails with EMFILE.
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  const int probe = ::dup(0);
  ASSERT_GE(probe, 0);
  ::close(probe);
  rlimit tight = before;
  tight.rlim_cur = static_cast<rlim_t>(probe);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  const double cpu = cpu_seconds();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double spent = cpu_seconds() - cpu;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
  // A loop retrying at once spends the whole second.
  EXPECT_LT(spent, 0.3);
  EXPECT_EQ(curl(port, "GET", "/sealed-frame.html").body, "<p>frame</p>");
  ::close(waiting);
}

// What a connection sends before its request is whole is capped: the same
// head sent a byte to a TLS record (23 bytes each on the wire) is answered
// when its last record ends exactly at the cap, and cut off without an
// answer one byte of head later; in one record the longer head is answered.
TEST_F(FramePageTest, BytesBeforeTheRequestIsWholeAreCapped) {
  constexpr std::size_t kCap = 8192;
  const auto port = started(Bounds{.before_request = kCap});
  ASSERT_NE(port, 0);
  SSL_CTX* ctx = client_ctx();
  struct Sent {
    std::string answer;
    std::uint64_t handshake = 0, per_record = 0;  // bytes on the wire
  };
  auto send = [&](const std::string& head, bool byte_a_record) {
    Sent out;
    const int fd = connected(port);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    EXPECT_EQ(SSL_connect(ssl), 1);
    out.handshake = BIO_number_written(SSL_get_wbio(ssl));
    if (byte_a_record) {
      for (std::size_t i = 0; i < head.size(); ++i) {
        if (SSL_write(ssl, head.data() + i, 1) != 1) break;
        if (i == 0) out.per_record = BIO_number_written(SSL_get_wbio(ssl)) - out.handshake;
      }
    } else {
      EXPECT_EQ(SSL_write(ssl, head.data(), static_cast<int>(head.size())),
                static_cast<int>(head.size()));
    }
    char buf[4096];
    for (int n; (n = SSL_read(ssl, buf, sizeof buf)) > 0;)
      out.answer.append(buf, static_cast<std::size_t>(n));
    SSL_free(ssl);
    ::close(fd);
    return out;
  };
  // A head of `length` bytes.
  auto head_of = [&](std::size_t length) {
    std::string head =
        "GET /sealed-frame.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX: ";
    head.resize(length - 4, 'a');
    return head + "\r\n\r\n";
  };
  const Sent probe = send(head_of(100), true);
  ASSERT_THAT(probe.answer, HasSubstr("<p>frame</p>"));
  ASSERT_GT(probe.per_record, 1u);
  // The longest head sent a byte a record that fits under the cap.
  const std::size_t fits = (kCap - probe.handshake) / probe.per_record;
  ASSERT_GT(fits, 100u);
  EXPECT_THAT(send(head_of(fits), true).answer, HasSubstr("<p>frame</p>"));
  EXPECT_EQ(send(head_of(fits + 1), true).answer, "");
  EXPECT_THAT(send(head_of(fits + 1), false).answer, HasSubstr("<p>frame</p>"));
  SSL_CTX_free(ctx);
}

// Honest clients, many more at once than there are slots, each with many
// requests: every one is answered (the newcomers wait for a slot instead of
// taking one from a client that is being served).
TEST_F(FramePageTest, EveryRequestOfManyParallelClientsIsAnswered) {
  constexpr int kClients = 40, kEach = 10;
  const auto port = started(Bounds{.connections = 8});
  ASSERT_NE(port, 0);
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c)
    clients.emplace_back([&] {
      for (int i = 0; i < kEach; ++i)
        if (curl(port, "GET", "/sealed-board.html", std::chrono::seconds(60)).body ==
            "<p>the board page</p>")
          ++answered;
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(answered, kClients * kEach);
}

// Newcomers that keep coming with bytes, more of them than there are slots:
// ones that send the start of a handshake and then a byte now and then, and
// ones that finish the handshake and then trickle a head that never ends.
// None of them keeps a real client from its pages.
TEST_F(FramePageTest, NewcomersThatKeepComingWithBytesKeepNoClientOut) {
  ::signal(SIGPIPE, SIG_IGN);  // the attackers write on after the server has closed on them
  const auto port =
      started(Bounds{.connections = 8, .evictable_after = std::chrono::milliseconds(200)});
  ASSERT_NE(port, 0);
  SSL_CTX* ctx = client_ctx();
  const std::string hello = client_hello(ctx);
  struct Row {
    const char* what;
    bool handshake;  // whether each newcomer finishes its handshake first
  };
  for (const Row row :
       {Row{"handshake bytes", false}, Row{"head bytes after the handshake", true}}) {
    SCOPED_TRACE(row.what);
    std::atomic<bool> stop{false};
    auto attack = [&] {
      // Up to twice the slots open at a time; the oldest makes room for the next.
      std::deque<std::pair<int, SSL*>> open;
      while (!stop) {
        const int fd = connected(port);
        SSL* ssl = nullptr;
        if (row.handshake) {
          ssl = SSL_new(ctx);
          SSL_set_fd(ssl, fd);
          if (SSL_connect(ssl) == 1) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            SSL_write(ssl, "GET / HTTP/1.1\r\nX: ", 19);
          }
        } else {
          ::send(fd, hello.data(), hello.size() / 2, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        open.emplace_back(fd, ssl);
        for (auto& [f, s] : open)  // a byte from each of them
          s ? (void)SSL_write(s, "a", 1) : (void)::send(f, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        while (open.size() > 16) {
          SSL_free(open.front().second);
          ::close(open.front().first);
          open.pop_front();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      for (auto& [f, s] : open) SSL_free(s), ::close(f);
    };
    std::thread a(attack), b(attack);
    for (int i = 0; i < 10; ++i)
      EXPECT_EQ(curl(port, "GET", "/sealed-frame.html", std::chrono::seconds(60)).body,
                "<p>frame</p>");
    stop = true;
    a.join();
    b.join();
  }
  SSL_CTX_free(ctx);
}

TEST(FramePagePlain, BuildsTheAnswerInOrder) {
  EXPECT_EQ(plain(200, "OK", {{"B", "2"}, {"A", "1"}}, "", 5),
            "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 5\r\nB: 2\r\nA: 1\r\n\r\n");
  EXPECT_EQ(plain(404, "Not Found", {}, "", 0),
            "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
}

}  // namespace
}  // namespace frame_page
