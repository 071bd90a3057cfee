// Speech-model downloads against a model server on loopback HTTPS: fresh and
// resumed transfers, each way a server can answer a range, the digest rules,
// cancelling and resuming, one download at a time, and paced progress.
#include <sodium.h>

#include <httplib.h>

#include "bridge/guards.h"
#include "dictate/fetch.h"
#include "dictate/tests/call.h"
#include "dictate/tests/rig.h"
#include "fakes/server/server.h"

namespace {

using namespace dictate_test;
using voice::model::Discarded;
using voice::model::FetchError;
using voice::model::Stopped;
using desktop_main::Caller;

// Tests model downloads at two levels: voice::model::fetch called directly, for exact results and
// progress, and dictate::download or its page command, for retries, reported problems and the
// one-at-a-time rule. ModelServer answers over HTTPS on its own threads, in the Way a test has
// set, and records the Range header of each request. The Download fixture fills the server's blob
// and points the slot's models and CA file at that server, so both levels transfer the same bytes.
// Tests steer timing with hold() and release(), and judge by the partial file, the final file and
// the recorded requests.
std::string sha256_hex(const std::string& bytes) {
  if (sodium_init() < 0) return {};
  unsigned char sum[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(sum, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  std::string out;
  for (unsigned char c : sum) out += fmt::format("{:02x}", c);
  return out;
}

// How the model server answers a GET of the model.
enum class Way {
  Honest,   // ranges honoured: 206 with its Content-Range, or 416 past the end
  Whole,    // always 200 with the whole file
  Shifted,  // a range is answered 206 from the start of the file
  Refuse,   // a range is answered 416
  Longer,   // 200 with one byte more than the file
  Missing,  // 404
  Stops,    // 200 with the first 1000 bytes, then nothing while held
};

// Notes a request before it answers it, so a test can wait for the request to arrive while the
// answer is still held back. A change of Way made during a hold counts for the held request,
// because the Way is read after the wait.
class ModelServer {
 public:
  explicit ModelServer(const fs::path& dir) {
    // The certificate and key must be on disk before the server object is built from them. The
    // same certificate is what the client gets as its CA file.
    fakes::make_certificate(dir / "cert.pem", dir / "key.pem");
    ca_file = (dir / "cert.pem").string();
    srv_ = std::make_unique<httplib::SSLServer>(ca_file.c_str(), (dir / "key.pem").c_str());
    srv_->set_keep_alive_timeout(1);
    srv_->Get("/model.bin", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
    // Binding happens before the thread starts, so the port that url() reports is known by the
    // time the constructor returns.
    port_ = srv_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_->listen_after_bind(); });
    while (!srv_->is_running()) std::this_thread::yield();
  }
  ~ModelServer() {
    // Must come before stop and join: a handler parked by hold() waits without a time limit, and
    // the join would wait for it forever.
    release();
    srv_->stop();
    thread_.join();
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/model.bin"; }
  void set(Way way) {
    std::lock_guard lock(mu_);
    way_ = way;
  }
  // Each Range header asked for, "" for none.
  std::vector<std::string> asked() {
    std::lock_guard lock(mu_);
    return asked_;
  }
  void hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  // The flag changes under the lock, so a handler about to wait cannot miss it; notifying after
  // the unlock lets woken handlers take the lock at once.
  void release() {
    {
      std::lock_guard lock(mu_);
      held_ = false;
    }
    cv_.notify_all();
  }
  bool asked_once() { return asked_more_than(0); }
  // Waits up to 20 s for request number n + 1 and answers false if it does not come. Take n from
  // asked().size() before starting the transfer to wait for that transfer's own request.
  bool asked_more_than(std::size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 20s, [&] { return asked_.size() > n; });
  }

  // Handlers read this without the lock, so set it before the first request and leave it alone
  // while one may be running.
  std::string blob;
  std::string ca_file;

 private:
  // The body in pieces of 1000 bytes, each its own write.
  static void send(httplib::Response& res, std::shared_ptr<const std::string> body) {
    // The library calls the provider with a growing offset until the declared size is written, and
    // this goes on after answer() has returned. The shared pointer keeps the body alive until
    // then. A body of 2097152 bytes takes 2098 writes, the last of 152 bytes.
    res.set_content_provider(body->size(), "application/octet-stream",
                             [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               const std::size_t n = std::min<std::size_t>(1000, body->size() - offset);
                               return sink.write(body->data() + offset, n);
                             });
  }
  void answer(const httplib::Request& req, httplib::Response& res) {
    const std::string range = req.get_header_value("Range");
    Way way;
    {
      std::unique_lock lock(mu_);
      // Recorded and announced before the wait below; after it, asked_more_than could not see a
      // held request.
      asked_.push_back(range);
      cv_.notify_all();
      // A server that stops in the body answers first.
      cv_.wait(lock, [&] { return !held_ || way_ == Way::Stops; });
      way = way_;
    }
    // Every answer is the test's own: the server's own range handling is off.
    const_cast<httplib::Request&>(req).ranges.clear();
    // For "bytes=1000-" the text from position 6 is "1000-", and stoull stops at the dash, giving
    // 1000.
    const std::uint64_t from = range.empty() ? 0 : std::stoull(range.substr(6));
    const std::uint64_t size = blob.size();
    auto whole = std::make_shared<const std::string>(blob);
    switch (way) {
      case Way::Honest:
        if (range.empty()) {
          res.status = 200;
          send(res, whole);
        } else if (from >= size) {
          res.status = 416;
        } else {
          res.status = 206;
          // The end of a Content-Range is inclusive, hence size - 1: a request from 1000 is
          // answered "bytes 1000-2097151/2097152".
          res.set_header("Content-Range", fmt::format("bytes {}-{}/{}", from, size - 1, size));
          send(res, std::make_shared<const std::string>(blob.substr(from)));
        }
        break;
      case Way::Whole:
        res.status = 200;
        send(res, whole);
        break;
      case Way::Shifted:
        res.status = range.empty() ? 200 : 206;
        // Names byte 0 as the start whatever was asked, so a client that appended this body
        // without reading the header would build a broken file.
        if (!range.empty()) res.set_header("Content-Range", fmt::format("bytes 0-{}/{}", size - 1, size));
        send(res, whole);
        break;
      case Way::Refuse:
        if (range.empty()) {
          res.status = 200;
          send(res, whole);
        } else {
          res.status = 416;
        }
        break;
      case Way::Longer:
        res.status = 200;
        send(res, std::make_shared<const std::string>(blob + "!"));
        break;
      case Way::Missing:
        res.status = 404;
        break;
      case Way::Stops:
        res.status = 200;
        // Declares the full size, so the client knows that more is due after the first 1000 bytes.
        // The first call has offset 0 and passes; the second, at offset 1000, waits until
        // release().
        res.set_content_provider(
            size, "application/octet-stream",
            [this, whole](std::size_t offset, std::size_t, httplib::DataSink& sink) {
              if (offset > 0) {
                std::unique_lock lock(mu_);
                cv_.wait(lock, [&] { return !held_; });
              }
              const std::size_t n = std::min<std::size_t>(1000, whole->size() - offset);
              return sink.write(whole->data() + offset, n);
            });
        break;
    }
  }

  std::unique_ptr<httplib::SSLServer> srv_;
  std::thread thread_;
  int port_ = 0;
  // Guards way_, held_ and asked_, which the test thread and the server's threads share. cv_ goes
  // with it and serves both directions: a new request wakes the test, a release wakes the
  // handlers.
  std::mutex mu_;
  std::condition_variable cv_;
  Way way_ = Way::Honest;
  bool held_ = false;
  std::vector<std::string> asked_;
};

// path is where a finished test-model must end up, and part is the partial file that a resume
// starts from.
struct Download : Rig {
  std::unique_ptr<ModelServer> server;
  std::string url, sha;
  fs::path path, part;

  void SetUp() override {
    Rig::SetUp();
    // Proxy settings of the surrounding environment could send the loopback requests elsewhere.
    for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) ::unsetenv(v);
    server = std::make_unique<ModelServer>(root_);
    std::string blob(2 << 20, '\0');
    // A fixed seed gives the same 2097152 bytes in each run. The top byte of each step is used
    // because the low bits of such a generator repeat after very few steps. Varied content
    // matters: with a uniform blob, bytes written at the wrong offset would still match the
    // digest.
    std::uint32_t x = 12345;
    for (auto& c : blob) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>(x >> 24);
    }
    server->blob = blob;
    url = server->url();
    sha = sha256_hex(blob);
    // Both models share one address and digest but have their own file names, so tests can tell
    // their partial files and their downloads apart.
    slot_->models = {voice::Model{"test-model", "test-model.bin", url, sha, blob.size()},
                     voice::Model{"other-model", "other.bin", url, sha, blob.size()}};
    slot_->ca_file = server->ca_file;
    path = root_ / "data" / "voice" / "test-model.bin";
    part = root_ / "data" / "voice" / "test-model.bin.part";
    // Tests write partial files before any download code has run, so the folder must already
    // exist.
    fs::create_directories(path.parent_path());
  }
  void TearDown() override {
    // Ends the server's threads before the rig is taken down.
    server.reset();
    Rig::TearDown();
  }

  // Without an argument the model carries the blob's true digest; a test passes another one to
  // make the check fail.
  voice::Model model(std::string_view digest = {}) const {
    return voice::Model{"test-model", "test-model.bin", url, digest.empty() ? std::string_view(sha) : digest,
                        server->blob.size()};
  }
  // The temporary stream closes at the end of the statement, so the file is complete when this
  // returns.
  void write_part(std::size_t n) const { std::ofstream(part, std::ios::binary) << server->blob.substr(0, n); }

  struct Outcome {
    std::expected<void, FetchError> result;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  };
  // Goes straight to the transfer, without the command's retry and problem reports, and keeps the
  // progress pairs in the order they came. The stall given here replaces the one the client was
  // built with.
  Outcome fetch(const voice::Model& m, const std::atomic<bool>& cancel,
                std::chrono::milliseconds stall = voice::model::kDefaultStall) {
    Outcome out;
    auto client = voice::model::client("ombrel-desktop/1.2.3", server->ca_file);
    EXPECT_TRUE(client);
    client->stall = stall;
    out.result = voice::model::fetch(*client, m, url, part, cancel,
                                     [&](std::uint64_t done, std::uint64_t total) {
                                       out.progress.emplace_back(done, total);
                                     });
    return out;
  }
  Outcome fetch(const voice::Model& m) {
    std::atomic<bool> cancel{false};
    return fetch(m, cancel);
  }
};

// Each row makes one transfer from a partial file of `have` bytes. A 1000-byte start asks for
// "bytes=1000-", and the rows differ in what the server makes of that. The request count must rise
// by exactly one, since fetch itself does not try again.
TEST_F(Download, EachWayAServerAnswersARange) {
  const std::uint64_t size = server->blob.size();
  const std::string range = "bytes=1000-";
  struct Case {
    const char* name;
    Way way;
    std::size_t have;  // bytes in the partial file before
    std::expected<void, FetchError> result;
    std::string asked;              // the Range header sent
    std::optional<std::string> after;  // the partial file after; none: gone
    // The first progress pair gives the bytes already on disk, before the server's answer counts:
    // 1000 for a resume, even when the answer then forces a start from 0.
    std::uint64_t first_done;
    std::uint64_t second_done;  // at least, after a resume
  } cases[] = {
      {"fresh", Way::Honest, 0, {}, "", server->blob, 0, 0},
      {"resumed", Way::Honest, 1000, {}, range, server->blob, 1000, 1001},
      {"200 in place of 206", Way::Whole, 1000, {}, range, server->blob, 1000, 0},
      {"another range", Way::Shifted, 1000,
       std::unexpected(FetchError{Discarded{fmt::format("asked from 1000, got \"bytes 0-{}/{}\"", size - 1, size), true}}),
       range, std::nullopt, 1000, 0},
      {"416", Way::Refuse, 1000, std::unexpected(FetchError{Discarded{"no more after 1000 bytes", true}}), range,
       std::nullopt, 1000, 0},
      {"longer", Way::Longer, 1000,
       std::unexpected(FetchError{Stopped{fmt::format("download failed: {} bytes offered, not {}", size + 1, size)}}),
       range, server->blob.substr(0, 1000), 1000, 0},
      {"missing", Way::Missing, 0, std::unexpected(FetchError{Stopped{"download failed: HTTP 404 Not Found"}}), "",
       std::nullopt, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(part);
    if (c.have) write_part(c.have);
    server->set(c.way);
    const auto before = server->asked().size();
    auto got = fetch(model());
    EXPECT_EQ(got.result, c.result);
    ASSERT_EQ(server->asked().size(), before + 1);
    EXPECT_EQ(server->asked().back(), c.asked);
    if (c.after)
      EXPECT_EQ(slurp(part), *c.after);
    else
      EXPECT_FALSE(fs::exists(part));
    ASSERT_GE(got.progress.size(), 1u);
    EXPECT_EQ(got.progress[0], std::pair(c.first_done, size));
    // A success reports at least twice, the starting point and the end.
    if (c.result) {
      ASSERT_GE(got.progress.size(), 2u);
      // A 200 starts over and reports done 0 (also when fresh); a 206 goes on.
      if (c.second_done == 0)
        EXPECT_EQ(got.progress[1].first, 0u);
      else
        EXPECT_GE(got.progress[1].first, c.second_done);
      EXPECT_EQ(got.progress.back(), std::pair(size, size));
    }
  }
}

// The last field of Discarded says whether a second try from zero may help. A fresh transfer sets
// it false; one that built on bytes already on disk sets it true, because those bytes may be the
// bad ones.
TEST_F(Download, TheDigestDecidesAndOnlyAResumeIsTriedAgain) {
  const std::uint64_t size = server->blob.size();
  const std::string wrong(64, '0');
  auto bad = fetch(model(wrong));  // fresh
  EXPECT_EQ(bad.result, std::unexpected(FetchError{Discarded{fmt::format("{} bytes, sha256 {}", size, sha), false}}));
  EXPECT_FALSE(fs::exists(part));
  write_part(1000);
  bad = fetch(model(wrong));  // resumed
  EXPECT_EQ(bad.result, std::unexpected(FetchError{Discarded{fmt::format("{} bytes, sha256 {}", size, sha), true}}));

  // A partial file already whole: no request at all.
  write_part(size);
  // The partial file already has the full size, so its digest alone settles the matter and the
  // request count must not move.
  const auto asked = server->asked().size();
  EXPECT_TRUE(fetch(model()).result);
  EXPECT_EQ(server->asked().size(), asked);
  // Longer than the model: discarded before anything else.
  std::ofstream(part, std::ios::binary) << server->blob << "x";
  EXPECT_EQ(fetch(model()).result,
            std::unexpected(FetchError{Discarded{fmt::format("{} bytes", size + 1), true}}));
  EXPECT_FALSE(fs::exists(part));
}

TEST_F(Download, TheCommandDownloadsVerifiesAndPacesItsProgress) {
  std::ofstream(root_ / "data" / "voice" / "other.bin.part") << "old";
  // Goes through the dispatcher, so the page check, the command and the broadcast of progress are
  // covered together with the transfer.
  Pager pager{app_};
  const Caller kMain{"main", "main", kOrigin + "/"};
  EXPECT_EQ(pager.call("voice_download", kMain, {{"model", "test-model"}}), std::pair(true, nlohmann::json(nullptr)));
  EXPECT_EQ(slurp(path), server->blob);
  EXPECT_FALSE(fs::exists(part));
  EXPECT_FALSE(fs::exists(root_ / "data" / "voice" / "other.bin.part"));  // both models' partial files go
  auto events = pages_.broadcast();
  ASSERT_GE(events.size(), 2u);
  EXPECT_LE(events.size(), 102u);  // at most one per hundredth, and the first
  const std::uint64_t size = server->blob.size();
  EXPECT_EQ(events.front(), nlohmann::json({{"model", "test-model"}, {"done", 0}, {"total", size}}));
  EXPECT_EQ(events.back(), nlohmann::json({{"model", "test-model"}, {"done", size}, {"total", size}}));
  EXPECT_NE(log().find("voice: downloading the test-model model ("), std::string::npos);
  EXPECT_NE(log().find("voice: the test-model model is downloaded"), std::string::npos);
  EXPECT_TRUE(app_->take_waiting().empty());

  EXPECT_EQ(pager.call("voice_download", kMain, {{"model", "nope"}}),
            std::pair(false, nlohmann::json(dictate::kUnknownModel)));
  // The model is a known one, so the refusal comes from the window check alone.
  EXPECT_EQ(pager.call("voice_download", Caller{"term-1", "term-1", "app://localhost/term.html"},
                       {{"model", "test-model"}}).second,
            bridge::kNotOurWindow);
}

TEST_F(Download, ACancelKeepsThePartialFileAndTheNextDownloadResumesIt) {
  // The first progress past the start cancels.
  slot_->to_all = [this](const app::App&, const std::string&, const nlohmann::json& e) {
    if (e["done"].get<std::uint64_t>() > 0) slot_->cancel.store(true);
  };
  EXPECT_EQ(dictate::download(*app_, "test-model"), base::fail("cancelled"));
  ASSERT_TRUE(fs::exists(part));
  const auto kept = fs::file_size(part);
  EXPECT_GT(kept, 0u);
  // Progress is paced by hundredths, about 20971 bytes each here, so the cancel falls well before
  // the end.
  EXPECT_LT(kept, server->blob.size());
  EXPECT_TRUE(app_->take_waiting().empty());  // a cancel is no problem

  // The cancelling callback has to go first, or it would stop this second download too.
  slot_->to_all = [](const app::App&, const std::string&, const nlohmann::json&) {};
  EXPECT_TRUE(dictate::download(*app_, "test-model"));  // the flag is cleared at the start
  // The range starts exactly at the kept size, so no byte is skipped or written twice; the
  // comparison of the finished file confirms the join.
  EXPECT_EQ(server->asked().back(), fmt::format("bytes={}-", kept));
  EXPECT_EQ(slurp(path), server->blob);
}

// A server that goes silent, before its answer or in the middle of the body:
// the transfer is given up after the stall bound, and a cancel acts while
// nothing arrives. Either way the bytes already there are kept for a resume.
TEST_F(Download, ASilentServerIsLeftAndACancelActsWhileItIsSilent) {
  struct Case {
    const char* what;
    Way way;
    bool cancel;  // else the stall bound ends it
    std::uint64_t kept;
  } cases[] = {
      {"silent before its answer, stall", Way::Honest, false, 0},
      {"silent before its answer, cancel", Way::Honest, true, 0},
      {"silent in the body, stall", Way::Stops, false, 1000},
      {"silent in the body, cancel", Way::Stops, true, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove(part, ec);
    server->set(c.way);
    // Set before the transfer starts, so its first request already meets the hold.
    server->hold();
    std::atomic<bool> cancel{false};
    std::thread canceller;
    if (c.cancel)
      canceller = std::thread([&, before = server->asked().size()] {
        // `before` was captured when the thread was made, ahead of the fetch, so this waits for
        // the fetch's own request and not for one of an earlier row.
        ASSERT_TRUE(server->asked_more_than(before));
        if (c.way == Way::Stops) {
          // Once the first bytes are written.
          for (int i = 0; i < 2000 && !(fs::exists(part) && fs::file_size(part) > 0); ++i)
            std::this_thread::sleep_for(10ms);
        }
        // Nothing arrives from the server at this point, so a transfer that looked at the flag
        // only when data came in would never notice the cancel.
        cancel.store(true);
      });
    // The stall bound of a cancelled case is longer than any test may run.
    const auto got =
        fetch(model(), cancel, c.cancel ? std::chrono::hours(1) : std::chrono::milliseconds(500));
    // Joined ahead of the ASSERT below: leaving the test with a joinable thread would terminate
    // the program.
    if (canceller.joinable()) canceller.join();
    // Frees the handler still parked from this row, so that it does not linger into the next one.
    server->release();
    ASSERT_FALSE(got.result);
    // A cancel has its own fixed text, while the stall text names the bound: 500 ms reads as 0.5
    // s.
    EXPECT_EQ(
        got.result.error(),
        FetchError{voice::model::Stopped{c.cancel ? voice::model::kCancelled
                                                  : "download failed: nothing arrived for 0.5 s"}});
    if (c.way == Way::Stops) {
      EXPECT_EQ(fs::file_size(part), c.kept);
    }
  }
}

// Only a whole number of seconds above 0 replaces the default among these rows; zero, a negative,
// trailing letters and an empty text fall back to it. The client is built anew for each row
// because it takes the setting when it is made.
TEST(VoiceStall, TheSettingOrItsDefault) {
  struct Row {
    const char* value;  // nullptr: not set
    std::chrono::milliseconds stall;
  } rows[] = {{nullptr, voice::model::kDefaultStall}, {"5", std::chrono::seconds(5)},
              {"0", voice::model::kDefaultStall},     {"-3", voice::model::kDefaultStall},
              {"2x", voice::model::kDefaultStall},    {"", voice::model::kDefaultStall}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.value ? r.value : "unset");
    if (r.value)
      ::setenv("OMBREL_VOICE_STALL_S", r.value, 1);
    else
      ::unsetenv("OMBREL_VOICE_STALL_S");
    auto c = voice::model::client("ua");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->stall, r.stall);
  }
  ::unsetenv("OMBREL_VOICE_STALL_S");
}

// Without an address nothing is asked for, and the answer says why.
TEST_F(Download, AModelWithoutAnAddressIsNotDownloaded) {
  // Only the first model loses its address; that is test-model, the one asked for below.
  slot_->models[0].url = "";
  const auto asked = server->asked().size();
  EXPECT_EQ(dictate::download(*app_, "test-model"), base::fail(dictate::kNoModelAddress));
  EXPECT_EQ(server->asked().size(), asked);
  EXPECT_TRUE(app_->take_waiting().empty());
  // The early way out must leave no download marked as running, or later ones would be refused as
  // a second download. The field is read under the slot's lock.
  std::lock_guard lock(slot_->inner_mu);
  EXPECT_FALSE(slot_->inner.downloading);
}

TEST_F(Download, FailuresBecomeOneProblemAndTheSameShortAnswer) {
  server->set(Way::Missing);
  EXPECT_EQ(dictate::download(*app_, "test-model"), base::fail(dictate::kDownloadFailed));
  // Taking the problems also empties the list, so the later count of 1 belongs to the next failure
  // alone. The page gets the short answer, while the problem carries the detail.
  auto waiting = app_->take_waiting();
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_NE(waiting[0].dump().find("The speech model could not be downloaded"), std::string::npos) << waiting[0];
  EXPECT_NE(waiting[0].dump().find("download failed: HTTP 404 Not Found"), std::string::npos) << waiting[0];

  // A fresh download that does not verify is not tried again.
  server->set(Way::Honest);
  slot_->models[0].sha256 = std::string_view("0000000000000000000000000000000000000000000000000000000000000000");
  const auto asked = server->asked().size();
  EXPECT_EQ(dictate::download(*app_, "test-model"), base::fail(dictate::kDownloadFailed));
  // One request in total: a fresh transfer that fails its digest is final.
  EXPECT_EQ(server->asked().size(), asked + 1);
  waiting = app_->take_waiting();
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_NE(waiting[0].dump().find("the downloaded model did not verify ("), std::string::npos) << waiting[0];

  // A resumed one that does not verify starts once more from zero.
  write_part(1000);
  EXPECT_EQ(dictate::download(*app_, "test-model"), base::fail(dictate::kDownloadFailed));
  // One request from the fresh try plus two from this call: the resume from 1000, then a start
  // from zero without a Range header, as the bad partial file is gone.
  EXPECT_EQ(server->asked().size(), asked + 3);
  EXPECT_EQ(server->asked()[asked + 1], "bytes=1000-");
  EXPECT_EQ(server->asked()[asked + 2], "");
}

TEST_F(Download, OneDownloadAtATime) {
  // Keeps the first download waiting at the server while the rest of the test runs.
  server->hold();
  Pager pager{app_};
  const Caller kMain{"main", "main", kOrigin + "/"};
  Answer first;
  // Sent through the dispatcher directly because Pager::call would wait for the answer, which
  // cannot come before release() further down this same thread.
  ASSERT_TRUE(pager.dispatcher.invoke("voice_download", [&] {
    return std::make_unique<OneCall>("voice_download", kMain, app_, first, nlohmann::json{{"model", "test-model"}});
  }));
  // Once the request has reached the server, the first download is surely under way, so the second
  // call cannot overtake it.
  ASSERT_TRUE(server->asked_once());
  // Asks for a different model, which shows that the limit covers the models together and not each
  // by itself.
  EXPECT_EQ(pager.call("voice_download", kMain, {{"model", "other-model"}}),
            std::pair(false, nlohmann::json(dictate::kAlreadyDownloading)));
  EXPECT_EQ(pager.call("voice_status", kMain).second["downloading"], "test-model");
  server->release();
  first.wait(kAnswerWait);
  EXPECT_EQ(first.count, 1);
  EXPECT_TRUE(first.ok) << first.value;
  // The mark must already be cleared when the first answer has arrived, so a page may start its
  // next download straight away.
  EXPECT_EQ(pager.call("voice_status", kMain).second["downloading"], nullptr);
}

}  // namespace
