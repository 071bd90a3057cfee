// server::fetch against real servers on loopback: plain HTTP and TLS with a
// self-signed certificate (cpp-httplib), a socket that accepts and never
// answers, a closed port and a name that cannot resolve.
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "server/server_file.h"

namespace server {
namespace {

using namespace std::chrono_literals;

const char* kGoodFile = R"({"ombrel":1,"name":"Home","web":"w","api":"a","anonKey":"k"})";

// A server on 127.0.0.1 at a free port, stopped when the test ends.
class Loopback {
 public:
  explicit Loopback(std::unique_ptr<httplib::Server> srv) : srv_(std::move(srv)) {
    port_ = srv_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_->listen_after_bind(); });
    while (!srv_->is_running()) std::this_thread::yield();
  }
  ~Loopback() {
    srv_->stop();
    thread_.join();
  }
  httplib::Server& operator*() { return *srv_; }
  std::string origin(const char* scheme = "http") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
  }

 private:
  std::unique_ptr<httplib::Server> srv_;
  int port_ = 0;
  std::thread thread_;
};

// A fresh self-signed certificate for 127.0.0.1 that no trust store holds.
std::pair<X509*, EVP_PKEY*> self_signed() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  return {cert, key};
}

// A listening socket whose connections the kernel accepts and nobody answers.
class Silent {
 public:
  Silent() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Silent() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A loopback port with nothing listening on it.
int closed_port() {
  Silent s;
  return s.port();
}

bool fetched_not_ombrel(const FileOrReach& r) {
  return !r && std::holds_alternative<Reach::NotOmbrel>(r.error().value);
}
const Reach::Nothing* nothing(const FileOrReach& r) {
  return r ? nullptr : std::get_if<Reach::Nothing>(&r.error().value);
}

class FetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loopback must not go through a proxy of the machine running the tests.
    for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
      ::unsetenv(v);
  }
};

TEST_F(FetchTest, ReadsTheAppFileAndAnswersEachKindOfPage) {
  auto srv = std::make_unique<httplib::Server>();
  std::string seen_user_agent = "unset";
  srv->Get("/ombrel-app.json", [&](const httplib::Request& req, httplib::Response& res) {
    seen_user_agent = req.get_header_value("User-Agent");
    res.set_content(kGoodFile, "application/json");
  });
  Loopback good(std::move(srv));
  auto f = fetch(good.origin());
  ASSERT_TRUE(f) << f.error().debug();
  EXPECT_EQ(f->name, "Home");
  EXPECT_EQ(seen_user_agent, "");  // no headers of the app's own

  struct Row {
    const char* what;
    std::function<void(httplib::Response&)> answer;
  };
  const Row rows[] = {
      {"redirect to sign-in",
       [](httplib::Response& res) { res.set_redirect("/sign-in?next=/ombrel-app.json"); }},
      {"404",
       [](httplib::Response& res) {
         res.status = 404;
         res.set_content(kGoodFile, "application/json");
       }},
      {"500", [](httplib::Response& res) { res.status = 500; }},
      {"HTML page",
       [](httplib::Response& res) { res.set_content("<!doctype html><p>Hello</p>", "text/html"); }},
  };
  for (const auto& row : rows) {
    auto s = std::make_unique<httplib::Server>();
    bool sign_in_asked = false;
    s->Get("/ombrel-app.json",
           [&](const httplib::Request&, httplib::Response& res) { row.answer(res); });
    s->Get("/sign-in", [&](const httplib::Request&, httplib::Response& res) {
      sign_in_asked = true;
      res.set_content(kGoodFile, "application/json");
    });
    Loopback l(std::move(s));
    EXPECT_TRUE(fetched_not_ombrel(fetch(l.origin()))) << row.what;
    EXPECT_FALSE(sign_in_asked) << row.what;
  }
}

TEST_F(FetchTest, ReplacesBytesThatAreNotUtf8) {
  auto srv = std::make_unique<httplib::Server>();
  srv->Get("/ombrel-app.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"ombrel":1,"name":"Ho)"
                    "\xff"
                    R"(me","web":"w","api":"a","anonKey":"k"})",
                    "application/json");
  });
  Loopback l(std::move(srv));
  auto f = fetch(l.origin());
  ASSERT_TRUE(f) << f.error().debug();
  EXPECT_EQ(f->name, "Ho\xEF\xBF\xBDme");
}

TEST_F(FetchTest, RefusesAnAppFileOverTheSizeLimit) {
  auto srv = std::make_unique<httplib::Server>();
  srv->Get("/ombrel-app.json", [](const httplib::Request& req, httplib::Response& res) {
    std::string body = std::string(R"({"ombrel":1,"name":")") + std::string(kMaxAppFile, 'x') +
                       R"(","web":"w","api":"a","anonKey":"k"})";
    if (req.has_param("chunked")) {
      res.set_chunked_content_provider(
          "application/json", [body](std::size_t offset, httplib::DataSink& sink) {
            if (offset < body.size())
              sink.write(body.data() + offset, std::min<std::size_t>(65536, body.size() - offset));
            else
              sink.done();
            return true;
          });
    } else {
      res.set_content(body, "application/json");
    }
  });
  Loopback l(std::move(srv));
  // The server answered, with more than any app file: not an Ombrel.
  auto r = fetch(l.origin());
  ASSERT_FALSE(r);
  EXPECT_TRUE(std::holds_alternative<Reach::NotOmbrel>(r.error().value)) << r.error().debug();
  // Without a length given up front the limit still holds.
  http::Request req;
  req.url = l.origin() + "/ombrel-app.json?chunked=1";
  req.max_body = kMaxAppFile;
  auto answer = http::send(req);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().failure, http::Failure::TooLarge);
}

TEST_F(FetchTest, ClosedPortIsRefused) {
  auto r = fetch("http://127.0.0.1:" + std::to_string(closed_port()));
  ASSERT_NE(nothing(r), nullptr);
  EXPECT_EQ(nothing(r)->why, Why::Refused) << r.error().debug();
  EXPECT_EQ(Reach::words(r.error(), "http://127.0.0.1:9"),
            "Nothing answered at http://127.0.0.1:9. The computer is there, but Ombrel is not "
            "running on it at that "
            "port. Check the port, and that Ombrel's server is started.");
}

TEST_F(FetchTest, AServerThatNeverAnswersIsSlow) {
  Silent silent;
  auto r = fetch("http://127.0.0.1:" + std::to_string(silent.port()), 300ms);
  ASSERT_NE(nothing(r), nullptr);
  EXPECT_EQ(nothing(r)->why, Why::Slow) << r.error().debug();
  EXPECT_EQ(Reach::words(r.error(), "http://127.0.0.1"),
            "Nothing answered at http://127.0.0.1. Check that the server is on, and that this "
            "computer is online.");
}

TEST_F(FetchTest, ASelfSignedCertificateIsNotTrusted) {
  auto [cert, key] = self_signed();
  auto srv = std::make_unique<httplib::SSLServer>(cert, key);
  bool asked = false;
  srv->Get("/ombrel-app.json", [&](const httplib::Request&, httplib::Response& res) {
    asked = true;
    res.set_content(kGoodFile, "application/json");
  });
  {
    Loopback l(std::move(srv));
    auto r = fetch(l.origin("https"));
    ASSERT_NE(nothing(r), nullptr);
    EXPECT_EQ(nothing(r)->why, Why::Certificate) << r.error().debug();
    EXPECT_FALSE(asked);
  }
  X509_free(cert);
  EVP_PKEY_free(key);
}

TEST_F(FetchTest, AnUnknownNameIsName) {
  auto r = fetch("http://nowhere.invalid");
  ASSERT_NE(nothing(r), nullptr);
  EXPECT_EQ(nothing(r)->why, Why::Name) << r.error().debug();
  EXPECT_EQ(Reach::words(r.error(), "http://nowhere.invalid"),
            "Nothing answered at http://nowhere.invalid. No server has that name. Check the "
            "spelling, and that this "
            "computer is online.");
}

TEST_F(FetchTest, AnUnusableAddressIsNothing) {
  auto r = fetch("gopher://127.0.0.1");
  ASSERT_NE(nothing(r), nullptr);
  EXPECT_EQ(nothing(r)->why, Why::Other);
}

}  // namespace
}  // namespace server
