/*
 * Runs a local HTTP or HTTPS server on its own thread, so that tests can script what a client
 * meets: bodies, redirects, slow or broken transfers and posts. The test's thread fills tables
 * keyed by path, and the library's handlers read them, with mu_ guarding both sides. A GET is
 * counted, waits while its path is held, and then takes a copy of its answer; slow or cut bodies
 * are handed out by paced. The released_ condition wakes held requests and also the timed waits
 * when the server stops.
 */
#include "fakes/server/server.h"

#include <sys/socket.h>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace fakes {
namespace fs = std::filesystem;

// Writes a self-signed certificate and its unencrypted key as PEM files. Subject and issuer are
// the same and the certificate is marked as a CA, so a client can be given this one file as its
// trust root.
void make_certificate(const fs::path& cert, const fs::path& key) {
  EVP_PKEY* pkey = EVP_EC_gen("P-256");
  X509* x = X509_new();
  // Versions count from zero, so 2 means X.509 v3, the version that allows the extensions added
  // below.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  // Valid from an hour ago until a day from now, so a small difference between clocks does not
  // matter.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400);
  X509_set_pubkey(x, pkey);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(x, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  }
  // The signature covers everything set so far, so fields and extensions must be complete before
  // this.
  X509_sign(x, pkey, EVP_sha256());
  FILE* f = std::fopen(cert.c_str(), "w");
  PEM_write_X509(f, x);
  std::fclose(f);
  f = std::fopen(key.c_str(), "w");
  PEM_write_PrivateKey(f, pkey, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  X509_free(x);
  EVP_PKEY_free(pkey);
}

// Binds before the thread starts, so origin() is right as soon as the constructor returns. Port 0
// picks a free port; any other port must be free, or the constructor throws.
Server::Server(Scheme scheme, int port) {
  char tmpl[] = "/tmp/fake-server-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("no temporary folder");
  dir_ = tmpl;
  if (scheme == Scheme::Https) {
    ca_file_ = dir_ / "cert.pem";
    make_certificate(ca_file_, dir_ / "key.pem");
    server_ = std::make_unique<httplib::SSLServer>(ca_file_.c_str(), (dir_ / "key.pem").c_str());
    scheme_ = "https";
  } else {
    server_ = std::make_unique<httplib::Server>();
    scheme_ = "http";
  }
  // A connection a client keeps open holds the server's end for this long,
  // so a short wait keeps the end of each test short.
  server_->set_keep_alive_timeout(1);
  // The library's default also sets SO_REUSEPORT, which lets two processes
  // listen on one chosen port and split its connections between them: a port
  // is taken by one stand-in only.
  server_->set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server_->Get(".*",
               [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
  // Posts are looked up in posts_ alone: they are not counted in hits_ and do not wait for a held
  // path.
  server_->Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
    std::function<void(const std::string&)> take;
    {
      // The callback is copied out under the lock but called after it is released, so it may
      // itself use this server's methods.
      std::lock_guard lock(mu_);
      if (auto it = posts_.find(req.path); it != posts_.end()) take = it->second;
    }
    if (!take) {
      res.status = 404;
      res.set_content("not here", "text/plain");
      return;
    }
    take(req.body);
    res.status = 204;
  });
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else if (server_->bind_to_port("127.0.0.1", port)) {
    port_ = port;
  } else {
    // The destructor does not run when a constructor throws, so the folder must be removed here.
    fs::remove_all(dir_);
    throw std::runtime_error("port " + std::to_string(port) + " is taken");
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::yield();
}

// Waiting handlers have to be let go first: the thread ends only when its requests have, so a held
// path or a stalled body would otherwise block the join forever.
Server::~Server() {
  {
    std::lock_guard lock(mu_);
    held_.clear();
    stopping_ = true;
  }
  released_.notify_all();
  server_->stop();
  thread_.join();
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string Server::origin() const {
  return scheme_ + "://127.0.0.1:" + std::to_string(port_);
}

// Replaces whatever the path answered before, a redirect or declared length included. A rate, cut
// or hold set for the path is kept separately and still applies.
void Server::serve(const std::string& path, std::string body, int status,
                   const std::string& content_type) {
  std::lock_guard lock(mu_);
  answers_[path] = Answer{status, std::move(body), content_type, "", 0};
}

// Serves the archive before the release document that points to it, so a client that sees the
// release can already fetch the file. Version 1.2.3 is served at /app/ombrel-1.2.3.tar.gz. The
// signature is passed through as given.
void Server::serve_app_update(const std::string& release_path, const std::string& version,
                              std::string archive, const std::string& signature) {
  const std::string path = "/app/ombrel-" + version + ".tar.gz";
  serve(path, std::move(archive));
  nlohmann::json release = {
      {"version", version},
      {"notes", "Ombrel " + version},
      {"platforms", {{"linux-x86_64", {{"url", origin() + path}, {"signature", signature}}}}}};
  serve(release_path, release.dump(), 200, "application/json");
}

void Server::redirect(const std::string& path, const std::string& to, int status) {
  std::lock_guard lock(mu_);
  answers_[path] = Answer{status, "", "text/plain", to, 0};
}

// Promises `length` bytes but delivers a single one: with 1000, the client reads one byte of 1000
// before the connection closes. A length of 0 gives an ordinary empty answer.
void Server::declare_length(const std::string& path, std::size_t length) {
  std::lock_guard lock(mu_);
  answers_[path] = Answer{200, "", "application/octet-stream", "", length};
}

// Counts GETs as they arrive, including those answered 404 and those still held.
int Server::hits(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

// One entry per GET in order of arrival, with an empty string for a request that had no Range
// header.
std::vector<std::string> Server::ranges(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = ranges_.find(path);
  return it == ranges_.end() ? std::vector<std::string>{} : it->second;
}

// Stays in force for later GETs of the path until it is set again; 0 means no limit.
void Server::throttle(const std::string& path, std::size_t bytes_per_second) {
  std::lock_guard lock(mu_);
  rates_[path] = bytes_per_second;
}

// Applies to the next GET of the path that finds an answer, and is then used up, so a retry gets
// the full body. With `stall` the connection stays open and silent instead of closing.
void Server::cut_once(const std::string& path, std::size_t at, bool stall) {
  std::lock_guard lock(mu_);
  cuts_[path] = Cut{at, stall};
}

// Requests are counted before they wait, so a test can watch hits() to learn that one has arrived
// and then release it. Holding a path twice still takes only one release.
void Server::hold(const std::string& path) {
  std::lock_guard lock(mu_);
  held_.insert(path);
}

void Server::release(const std::string& path) {
  {
    std::lock_guard lock(mu_);
    held_.erase(path);
  }
  released_.notify_all();
}

void Server::on_post(const std::string& path, std::function<void(const std::string&)> take) {
  std::lock_guard lock(mu_);
  posts_[path] = std::move(take);
}

void Server::answer(const httplib::Request& req, httplib::Response& res) {
  Answer a;
  std::optional<Cut> cut;
  std::size_t rate = 0;
  {
    std::unique_lock lock(mu_);
    ++hits_[req.path];
    ranges_[req.path].push_back(req.get_header_value("Range"));
    // Waiting gives up mu_, so other requests and the test's own calls go on. The answer is looked
    // up afterwards, so a serve() made during the hold decides what the held request gets.
    released_.wait(lock, [&] { return !held_.contains(req.path); });
    auto it = answers_.find(req.path);
    if (it == answers_.end()) {
      res.status = 404;
      res.set_content("not here", "text/plain");
      return;
    }
    a = it->second;
    if (auto r = rates_.find(req.path); r != rates_.end()) rate = r->second;
    if (auto c = cuts_.find(req.path); c != cuts_.end()) {
      cut = c->second;
      cuts_.erase(c);
    }
  }
  // A 200 is left to the library, which answers a range 206.
  if (a.status != 200) res.status = a.status;
  if (!a.location.empty()) {
    res.set_header("Location", a.location);
  } else if (a.declared) {
    res.set_content_provider(a.declared, a.content_type,
                             [](std::size_t, std::size_t, httplib::DataSink& sink) {
                               sink.write("x", 1);
                               return false;  // closes the connection: the rest never comes
                             });
  } else if (rate || cut) {
    // Taken before the body is moved away in the next statement.
    const std::size_t length = a.body.size();
    res.set_content_provider(length, a.content_type, paced(std::move(a.body), rate, cut));
  } else {
    res.set_content(a.body, a.content_type);
  }
}

// Hands out `body` at `rate` bytes a second (0: at once), stopping at the
// cut when there is one. Waits end early when the server stops.
std::function<bool(std::size_t, std::size_t, httplib::DataSink&)> Server::paced(
    std::string body, std::size_t rate, std::optional<Cut> cut) {
  // The library calls the provider after answer() has returned, so the body needs an owner of its
  // own; sharing it also lets the function be copied without copying the bytes.
  auto shared = std::make_shared<const std::string>(std::move(body));
  auto provide = [this, shared, rate, cut](std::size_t offset, std::size_t length,
                                           httplib::DataSink& sink) {
    // Sends about a tenth of a second's worth at a time: at 1000 bytes a second that is 100 bytes,
    // followed by a wait of 100000 microseconds. The minimum of 1 keeps rates below 10 moving.
    std::size_t n = rate ? std::min(length, std::max<std::size_t>(1, rate / 10)) : length;
    // Shortens the last piece to end exactly at the cut: with the cut at 250 and offset 200, a
    // piece of 100 becomes 50. A range that starts beyond the cut gets nothing.
    if (cut) n = std::min(n, cut->at > offset ? cut->at - offset : 0);
    if (n && !sink.write(shared->data() + offset, n)) return false;
    const bool at_cut = cut && offset + n >= cut->at;
    if (at_cut && !cut->stall) return false;  // the connection closes here
    // Locked only after the write, so a slow client does not hold up the other requests.
    std::unique_lock lock(mu_);
    if (at_cut) {
      // Calls to release() wake this wait too, but only the server's stop ends it.
      released_.wait(lock, [this] { return stopping_; });
      return false;
    }
    if (rate)
      released_.wait_for(lock, std::chrono::microseconds(1'000'000 * n / rate),
                         [this] { return stopping_; });
    return !stopping_;
  };
  return provide;
}

}  // namespace fakes
