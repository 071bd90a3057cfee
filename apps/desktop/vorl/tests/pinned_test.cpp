// The pinned local certificate against a real TLS server on 127.0.0.1.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <filesystem>
#include <atomic>
#include <thread>

#include <httplib.h>

#include <webkit2/webkit2.h>

#include "gtk_fixture.h"
#include "vorl/trusted.h"
#include "vorl/webview.h"

namespace fs = std::filesystem;

namespace {

// A fresh self-signed certificate for 127.0.0.1: PEM files and the DER bytes.
struct SelfSigned {
  // cert and key are the PEM paths a Server is built from, both inside dir, which this object owns
  // and deletes.
  fs::path dir, cert, key;
  // The same certificate in binary form, which is what trust_local_certificate is given to pin.
  std::string der;
  SelfSigned() {
    // mkdtemp writes the chosen name over the X characters in place, so the template has to be a
    // mutable string and not a literal.
    std::string tmpl = (fs::temp_directory_path() / "vorl-tls-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    cert = dir / "cert.pem";
    key = dir / "key.pem";
    EVP_PKEY* pkey = EVP_EC_gen("P-256");
    X509* x = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    // Valid from one minute ago to one hour ahead, so a check made within the same second as the
    // creation never finds the certificate not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(x), -60);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_set_pubkey(x, pkey);
    // The pointer belongs to the certificate: the entry added through it changes the subject
    // directly, and it must not be freed here. Copying the same name to the issuer is what makes
    // the certificate self-issued.
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(x, name);
    // The signature covers the fields set above, so signing comes after them; a field changed
    // later would make it invalid.
    X509_sign(x, pkey, EVP_sha256());
    FILE* f = fopen(cert.c_str(), "w");
    PEM_write_X509(f, x);
    fclose(f);
    f = fopen(key.c_str(), "w");
    PEM_write_PrivateKey(f, pkey, nullptr, nullptr, 0, nullptr, nullptr);
    fclose(f);
    // With a null pointer passed in, i2d_X509 allocates the buffer itself, so the bytes are copied
    // into der and the buffer is released with OPENSSL_free.
    unsigned char* out = nullptr;
    int len = i2d_X509(x, &out);
    der.assign(reinterpret_cast<char*>(out), static_cast<std::size_t>(len));
    OPENSSL_free(out);
    // X509_set_pubkey took its own reference to the key, so the certificate and the key are each
    // released once.
    X509_free(x);
    EVP_PKEY_free(pkey);
  }
  ~SelfSigned() { fs::remove_all(dir); }
};

// A loopback HTTPS server with its own certificate, counting what reaches it.
struct Server {
  // Declared before the thread that runs it.
  httplib::SSLServer ssl;
  int port = 0;
  std::thread serving;
  // The handlers count on the server's threads while the test reads on its own, hence the atomics.
  std::atomic<int> frames{0}, posts{0};
  std::atomic<std::size_t> posted{0};
  explicit Server(const SelfSigned& cert) : ssl(cert.cert.c_str(), cert.key.c_str()) {
    // The page posts a message to its own window, naming the port it was served from, so a test
    // can tell which server's frame really ran. Only with the query '?post' does it also send
    // 200000 bytes back to /post and report the size the server answers with.
    ssl.Get("/frame", [this](const httplib::Request&, httplib::Response& res) {
      ++frames;
      res.set_content(
          "<html><body><script>window.postMessage({__vorl_ipc__: 'framed ' + location.port}, '*');"
          "if (location.search === '?post') fetch('/post', {method: 'POST', body: 'x'.repeat(200000)})"
          ".then((r) => r.text()).then((t) => window.postMessage({__vorl_ipc__: 'posted ' + t}, '*'));"
          "</script></body></html>",
          "text/html");
    });
    // The answer is the size of the body as received, so a truncated upload shows in the page's
    // message as well as in the counter.
    ssl.Post("/post", [this](const httplib::Request& req, httplib::Response& res) {
      ++posts;
      posted = req.body.size();
      res.set_content(std::to_string(req.body.size()), "text/plain");
    });
    // Binding first makes the port known before the constructor returns; the thread then only runs
    // the blocking accept loop.
    port = ssl.bind_to_any_port("127.0.0.1");
    serving = std::thread([this] { ssl.listen_after_bind(); });
  }
  ~Server() {
    // listen_after_bind returns only once the server is stopped, so joining first would wait
    // forever.
    ssl.stop();
    serving.join();
  }
};

class Pinned : public vorl_test::WindowTest {
 protected:
  // A page on the app scheme framing `urls`, each frame's load noted.
  std::optional<vorl::WebView> frame_page(const std::vector<std::string>& urls) {
    // Each frame reports its load through the top page's channel: the second URL gets the name f1
    // and sends 'onload 1'.
    std::string body = "<html><body>";
    for (std::size_t i = 0; i < urls.size(); ++i)
      body += "<iframe name='f" + std::to_string(i) + "' src='" + urls[i] +
              "' onload=\"window.ipc.postMessage('onload " + std::to_string(i) + "')\"></iframe>";
    body += "</body></html>";
    vorl::WebViewBuilder b;
    // The page text is captured by value because requests arrive after this function has returned.
    // The path is not looked at: any request on the scheme gets this page.
    b.with_custom_protocol("app", [body](const std::string&, vorl::Request, vorl::RequestAsyncResponder r) {
      vorl::Response res;
      res.headers = {{"Content-Type", "text/html"}};
      res.body = body;
      r.respond(std::move(res));
    });
    b.attributes().url = "app://localhost/index.html";
    // got_ is a fixture member, so it outlives the view that a test holds as a local.
    b.attributes().ipc_handler = [this](vorl::Request r) { got_.push_back(r.body); };
    auto view = b.build_as_child(window_);
    EXPECT_TRUE(view);
    // EXPECT_TRUE does not leave the function, and the ASSERT macros cannot be used in one that
    // returns a value, so the failure is passed on as an empty optional.
    if (!view) return std::nullopt;
    return std::move(*view);
  }
  bool got(const std::string& m) { return std::find(got_.begin(), got_.end(), m) != got_.end(); }
  std::vector<std::string> got_;
};

// The pinned certificate is trusted at its port only, for frames inside a
// page as for any load, and each request is decided once: nothing is
// loaded again, so a posted body arrives whole and once.
TEST_F(Pinned, FramesLoadOnlyWithThePinnedCertificateAtItsPort) {
  // pinned and elsewhere share one certificate and differ by port, while stranger has a
  // certificate of its own.
  SelfSigned cert, other;
  Server pinned(cert), elsewhere(cert), stranger(other);
  // Done before the view is built, so the first connection already finds the pin.
  vorl::trusted::trust_local_certificate("127.0.0.1", static_cast<std::uint16_t>(pinned.port), cert.der);
  auto url = [](const Server& s, const std::string& path) {
    return "https://127.0.0.1:" + std::to_string(s.port) + path;
  };
  auto view = frame_page({url(pinned, "/frame"), url(elsewhere, "/frame"), url(stranger, "/frame")});
  ASSERT_TRUE(view);
  // The stranger's frame fails in the engine's own check.
  std::string tls_failed;
  // The lambdas capture nothing, as C callbacks must, so the string travels as user data through
  // both. URIs are appended: a second failure would make the text differ from the one expected URL
  // and the wait would not succeed.
  g_signal_connect(view->webview(), "resource-load-started",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest*, gpointer d) {
                     g_signal_connect(resource, "failed-with-tls-errors",
                                      G_CALLBACK(+[](WebKitWebResource* r, GTlsCertificate*, GTlsCertificateFlags, gpointer d) {
                                        *static_cast<std::string*>(d) += webkit_web_resource_get_uri(r);
                                      }), d);
                   }), &tls_failed);
  // All three frames must have come to their end before the counts mean anything: the pinned one
  // ran, one refusal was counted, and the stranger failed in TLS.
  ASSERT_TRUE(pump_until([&] {
    return got("framed " + std::to_string(pinned.port)) && vorl::trusted::refusals() == 1 &&
           tls_failed == url(stranger, "/frame");
  })) << ::testing::PrintToString(got_) << " " << tls_failed;
  EXPECT_EQ(pinned.frames, 1);
  EXPECT_EQ(elsewhere.frames, 0);  // the pinned certificate, at a port it is not pinned for
  EXPECT_EQ(stranger.frames, 0);   // another certificate
  // A request made from inside a pinned frame is decided on its own, once.
  ASSERT_TRUE(view->evaluate_script("document.querySelector('iframe').src += '?post'"));
  ASSERT_TRUE(pump_until([&] { return got("posted 200000"); })) << ::testing::PrintToString(got_);
  EXPECT_EQ(pinned.posts, 1);
  EXPECT_EQ(pinned.posted, 200000u);
}

// What the view went through is kept, so a load that ends another way (a
// failure of another kind, the page process gone) or not at all shows how.
TEST_F(Pinned, NothingPinnedForTheHostLeavesTheEngineRefusing) {
  SelfSigned cert;
  Server server(cert);
  vorl::WebViewBuilder b;
  b.attributes().url = "https://127.0.0.1:" + std::to_string(server.port) + "/frame";
  auto view = b.build_as_child(window_);
  ASSERT_TRUE(view);
  // tls is the outcome wanted, ended marks any other finish so that the wait need not run to its
  // limit, and events is the log printed on failure.
  struct Seen {
    bool tls = false, ended = false;
    std::string events;
  } seen;
  g_signal_connect(view->webview(), "load-failed-with-tls-errors",
                   G_CALLBACK(+[](WebKitWebView*, char*, GTlsCertificate*, GTlsCertificateFlags,
                                  gpointer d) -> gboolean {
                     static_cast<Seen*>(d)->tls = true;
                     static_cast<Seen*>(d)->events += "tls-errors; ";
                     // FALSE lets the engine's default handling continue, so this handler only
                     // observes.
                     return FALSE;
                   }),
                   &seen);
  g_signal_connect(view->webview(), "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char* uri, GError* error,
                                  gpointer d) -> gboolean {
                     static_cast<Seen*>(d)->events +=
                         std::string("failed ") + uri + " (" + g_quark_to_string(error->domain) +
                         " " + std::to_string(error->code) + ": " + error->message + "); ";
                     return FALSE;
                   }),
                   &seen);
  g_signal_connect(view->webview(), "load-changed",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer d) {
                     auto* s = static_cast<Seen*>(d);
                     // The URI can be null, which std::string must not be given.
                     const char* uri = webkit_web_view_get_uri(v);
                     s->events += std::string("load ") + std::to_string(event) + " " +
                                  (uri ? uri : "") + "; ";
                     // WebKit also reports a load as finished after an error, so a failure of
                     // another kind ends the wait here.
                     if (event == WEBKIT_LOAD_FINISHED) s->ended = true;
                   }),
                   &seen);
  g_signal_connect(
      view->webview(), "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason why, gpointer d) {
        static_cast<Seen*>(d)->events += "web process ended (" + std::to_string(why) + "); ";
        static_cast<Seen*>(d)->ended = true;
      }),
      &seen);
  (void)pump_until([&] { return seen.tls || seen.ended; });
  EXPECT_TRUE(seen.tls) << (seen.ended ? "" : "no end in 20 s: ") << seen.events;
  // The handshake is refused before any request is sent, so the handler must not have run.
  EXPECT_EQ(server.frames, 0);
}

}  // namespace
