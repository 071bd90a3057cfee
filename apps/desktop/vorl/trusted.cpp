/*
 * Keeps a list of pinned leaf certificates behind one mutex and answers questions about it.
 * trust_local_certificate adds an entry and then hands the certificate to the web contexts on the
 * main thread, while is_pinned only compares against the list. port_to_check and port_refused work
 * as a pair: the first judges from the URL alone whether a port needs a look, the second opens a
 * TLS connection to it. A heap-allocated Probe travels through that connection's callbacks until
 * on_connected frees it and reports the answer.
 */
#include "vorl/trusted.h"

#include <atomic>
#include <mutex>
#include <vector>

#include <gio/gio.h>

#include "platform/webkit/webkit.h"

namespace vorl::trusted {
namespace {

struct Trusted {
  std::string host;
  std::optional<std::uint16_t> port;
  std::string der;
};

std::mutex mu;
std::atomic<std::uint64_t> refused_loads{0};
std::vector<Trusted>& pins() {
  static std::vector<Trusted> list;
  return list;
}

bool port_fits(const Trusted& t, long long port) {
  if (!t.port) return true;
  // The range test must come before the cast, which wraps: 65979 would turn into 443 and match an
  // entry pinned at 443.
  return port >= 0 && port < 65536 && static_cast<std::uint16_t>(port) == *t.port;
}

bool pinned_anywhere(std::string_view der) {
  std::lock_guard lock(mu);
  for (const auto& t : pins())
    if (t.der == der) return true;
  return false;
}

GTlsCertificate* certificate_of(const std::string& der) {
  gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(der.data()), der.size());
  std::string pem = "-----BEGIN CERTIFICATE-----\n";
  // PEM wants base64 in lines of 64 characters: 150 characters give lines of 64, 64 and 22. The
  // min keeps remove_prefix within what is left on the last one.
  for (std::string_view rest = b64; !rest.empty(); rest.remove_prefix(std::min<std::size_t>(64, rest.size())))
    pem.append(rest.substr(0, 64)).push_back('\n');
  pem += "-----END CERTIFICATE-----\n";
  g_free(b64);
  return g_tls_certificate_new_from_pem(pem.c_str(), -1, nullptr);
}

std::string der_of(GTlsCertificate* certificate) {
  GByteArray* der = nullptr;
  g_object_get(certificate, "certificate", &der, nullptr);
  std::string out = der ? std::string(reinterpret_cast<char*>(der->data), der->len) : "";
  // g_object_get hands out a reference of its own, so it is dropped once the bytes are copied.
  if (der) g_byte_array_unref(der);
  return out;
}

// One look at a server's leaf certificate.
struct Probe {
  std::function<void(bool)> done;
  std::string leaf;
  GSocketClient* client = nullptr;
};

gboolean on_accept(GTlsConnection*, GTlsCertificate* peer, GTlsCertificateFlags, gpointer data) {
  static_cast<Probe*>(data)->leaf = der_of(peer);
  return FALSE;  // only looking: the handshake ends here
}

void on_event(GSocketClient*, GSocketClientEvent event, GSocketConnectable*, GIOStream* connection,
              gpointer data) {
  // At this event the TLS connection exists but has not shaken hands yet, so on_accept is in place
  // before the certificate arrives.
  if (event == G_SOCKET_CLIENT_TLS_HANDSHAKING && G_IS_TLS_CONNECTION(connection))
    g_signal_connect(connection, "accept-certificate", G_CALLBACK(on_accept), data);
}

void on_connected(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Probe> probe(static_cast<Probe*>(data));
  GSocketConnection* connection =
      g_socket_client_connect_to_host_finish(G_SOCKET_CLIENT(source), result, nullptr);
  // A null connection can still come with a leaf: when on_accept turns the certificate down the
  // connect fails, but the leaf was stored first.
  if (connection) {
    // A certificate the system trusts: the engine takes it without any pin.
    if (GTlsCertificate* peer = g_tls_connection_get_peer_certificate(G_TLS_CONNECTION(connection)))
      probe->leaf = der_of(peer);
    g_object_unref(connection);
  }
  g_object_unref(probe->client);
  bool refused = !probe->leaf.empty() && pinned_anywhere(probe->leaf);
  if (refused) ++refused_loads;
  probe->done(refused);
}

}  // namespace

void trust_local_certificate(std::string_view host, std::optional<std::uint16_t> port,
                             std::string der) {
  if (host != "127.0.0.1" || der.empty()) return;
  {
    std::lock_guard lock(mu);
    pins().push_back({"127.0.0.1", port, der});
  }
  platform::webkit::on_main_thread([der = std::move(der)] {
    GTlsCertificate* certificate = certificate_of(der);
    if (!certificate) return;  // not a certificate the engine can read: nothing is trusted
    // Kept for the contexts made later.
    platform::webkit::each_context([certificate](WebKitWebContext* context) {
      webkit_web_context_allow_tls_certificate_for_host(context, certificate, "127.0.0.1");
    });
  });
}

bool is_pinned(std::string_view host, long long port, std::string_view leaf_der) {
  if (leaf_der.empty()) return false;
  std::lock_guard lock(mu);
  for (const auto& t : pins())
    if (t.host == host && port_fits(t, port) && t.der == leaf_der) return true;
  return false;
}

std::optional<std::uint16_t> port_to_check(std::string_view url) {
  GUri* uri = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return std::nullopt;
  bool https = g_strcmp0(g_uri_get_scheme(uri), "https") == 0;
  bool local = g_strcmp0(g_uri_get_host(uri), "127.0.0.1") == 0;
  int port = g_uri_get_port(uri);
  g_uri_unref(uri);
  if (!https || !local) return std::nullopt;
  if (port < 0) port = 443;
  std::lock_guard lock(mu);
  if (pins().empty()) return std::nullopt;
  for (const auto& t : pins())
    if (port_fits(t, port)) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

void port_refused(std::uint16_t port, std::function<void(bool)> done) {
  auto* probe = new Probe{std::move(done), {}, g_socket_client_new()};
  g_socket_client_set_tls(probe->client, TRUE);
  // A server that accepts and then stays silent fails after 5 s, so on_connected still runs and
  // frees the probe.
  g_socket_client_set_timeout(probe->client, 5);
  g_signal_connect(probe->client, "event", G_CALLBACK(on_event), probe);
  g_socket_client_connect_to_host_async(probe->client, "127.0.0.1", port, nullptr, on_connected,
                                        probe);
}

std::uint64_t refusals() { return refused_loads; }

}  // namespace vorl::trusted
