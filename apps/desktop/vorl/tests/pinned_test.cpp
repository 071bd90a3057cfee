// The pinned local certificate against a real TLS server on 127.0.0.1.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <filesystem>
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
  fs::path dir, cert, key;
  std::string der;
  SelfSigned() {
    std::string tmpl = (fs::temp_directory_path() / "vorl-tls-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    cert = dir / "cert.pem";
    key = dir / "key.pem";
    EVP_PKEY* pkey = EVP_EC_gen("P-256");
    X509* x = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_gmtime_adj(X509_getm_notBefore(x), -60);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_set_pubkey(x, pkey);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509_sign(x, pkey, EVP_sha256());
    FILE* f = fopen(cert.c_str(), "w");
    PEM_write_X509(f, x);
    fclose(f);
    f = fopen(key.c_str(), "w");
    PEM_write_PrivateKey(f, pkey, nullptr, nullptr, 0, nullptr, nullptr);
    fclose(f);
    unsigned char* out = nullptr;
    int len = i2d_X509(x, &out);
    der.assign(reinterpret_cast<char*>(out), static_cast<std::size_t>(len));
    OPENSSL_free(out);
    X509_free(x);
    EVP_PKEY_free(pkey);
  }
  ~SelfSigned() { fs::remove_all(dir); }
};

class Pinned : public vorl_test::WindowTest {
 protected:
  // Loads https://127.0.0.1:port/ and tells whether the page's title arrived.
  bool loads(int port) {
    vorl::WebViewBuilder b;
    b.attributes().url = "https://127.0.0.1:" + std::to_string(port) + "/";
    std::string title;
    bool failed = false;
    b.attributes().document_title_changed_handler = [&](const std::string& t) { title = t; };
    auto view = b.build_as_child(window_);
    EXPECT_TRUE(view);
    g_signal_connect(view->webview(), "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer d) -> gboolean {
                       *static_cast<bool*>(d) = true;
                       return FALSE;
                     }), &failed);
    pump_until([&] { return title == "Sealed" || failed; });
    return title == "Sealed";
  }
};

TEST_F(Pinned, TrustsOnlyThePinnedCertificateAtItsPort) {
  SelfSigned served, other;
  httplib::SSLServer server(served.cert.c_str(), served.key.c_str());
  server.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html><head><title>Sealed</title></head></html>", "text/html");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });

  EXPECT_FALSE(loads(port));  // nothing pinned: refused as the engine always does
  vorl::trusted::trust_local_certificate("127.0.0.1", port, other.der);
  EXPECT_FALSE(loads(port));  // another certificate pinned at this port
  vorl::trusted::trust_local_certificate("127.0.0.1", static_cast<std::uint16_t>(port + 1), served.der);
  EXPECT_FALSE(loads(port));  // the served certificate pinned at another port
  vorl::trusted::trust_local_certificate("127.0.0.1", port, served.der);
  EXPECT_TRUE(loads(port));

  server.stop();
  serving.join();
}

}  // namespace
