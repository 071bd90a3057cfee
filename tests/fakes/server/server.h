#pragma once
// A stand-in Ombrel server on 127.0.0.1 for tests: fixed answers by path
// (the app file, helper archives, manifests, signatures), redirects, and
// handlers of the test's own. The HTTPS form makes a self-signed certificate
// for 127.0.0.1 at start; clients trust it through `ca_file()`.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
class DataSink;
}  // namespace httplib

namespace fakes {

// A self-signed certificate for 127.0.0.1, a CA of its own, and its key, as
// PEM files.
void make_certificate(const std::filesystem::path& cert, const std::filesystem::path& key);

class Server {
 public:
  enum class Scheme { Http, Https };
  // On `port` of 127.0.0.1, or any free port when 0; throws when it is taken.
  explicit Server(Scheme scheme = Scheme::Https, int port = 0);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // "https://127.0.0.1:<port>".
  std::string origin() const;
  // The certificate to trust (empty for plain HTTP).
  std::string ca_file() const { return ca_file_.string(); }

  // Answers GET `path` with `body`.
  void serve(const std::string& path, std::string body, int status = 200,
             const std::string& content_type = "application/octet-stream");
  // A signed app update: the archive at "/app/ombrel-<version>.tar.gz" and,
  // at `release_path`, the release file naming it for "linux-x86_64" with
  // `signature` (the base64 of its minisign signature file).
  void serve_app_update(const std::string& release_path, const std::string& version,
                        std::string archive, const std::string& signature);
  // Answers GET `path` with a redirect to `to`.
  void redirect(const std::string& path, const std::string& to, int status = 302);
  // Answers GET `path` with a declared length of `length` bytes, of which it
  // sends only a few before closing.
  void declare_length(const std::string& path, std::size_t length);
  // How many GET requests `path` has had.
  int hits(const std::string& path) const;
  // The Range header of each GET of `path` ("" when it had none), oldest first.
  std::vector<std::string> ranges(const std::string& path) const;
  // The body of GET `path` goes out at `bytes_per_second` at most, a tenth
  // of a second's worth at a time (0: at once). A range is answered 206 from
  // the offset asked.
  void throttle(const std::string& path, std::size_t bytes_per_second);
  // The next GET of `path` that reaches byte `at` of the body stops there:
  // the connection is closed (a cut), or with `stall` held open, sending
  // nothing more, until the server stops.
  void cut_once(const std::string& path, std::size_t at, bool stall = false);
  // GET requests of `path` wait for `release` before they are answered, so a
  // test decides what happens first.
  void hold(const std::string& path);
  void release(const std::string& path);
  // Hands the body of each POST to `path` to `take` and answers 204; POSTs
  // to other paths get 404.
  void on_post(const std::string& path, std::function<void(const std::string&)> take);

 private:
  struct Answer {
    int status = 200;
    std::string body, content_type, location;
    std::size_t declared = 0;
  };
  struct Cut {
    std::size_t at = 0;
    bool stall = false;
  };
  void answer(const httplib::Request& req, httplib::Response& res);
  std::function<bool(std::size_t, std::size_t, httplib::DataSink&)> paced(std::string body,
                                                                          std::size_t rate,
                                                                          std::optional<Cut> cut);

  std::filesystem::path dir_, ca_file_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::string scheme_;
  mutable std::mutex mu_;
  std::condition_variable released_;
  std::set<std::string> held_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, int> hits_;
  std::map<std::string, std::vector<std::string>> ranges_;
  std::map<std::string, Cut> cuts_;
  std::map<std::string, std::size_t> rates_;
  bool stopping_ = false;
  std::map<std::string, std::function<void(const std::string&)>> posts_;
};

}  // namespace fakes
