#include "net/connect.h"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <map>
#include <mutex>

#include "net/coroutine_warnings.h"

namespace ht::net {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

std::atomic<std::size_t> trust_loads{0};

// The system's trusted authorities, read once for the process: the CA bundle file and the hashed
// certificate folder (SSL_CERT_FILE and SSL_CERT_DIR honoured). Reading and parsing the bundle
// costs tens of milliseconds of CPU and about half a megabyte for each copy, which is why every
// context trusts this one store (or certificates taken from it) instead of reading its own.
// Kept for the life of the process; OpenSSL guards a store's lookups itself.
X509_STORE* system_trust() {
  static X509_STORE* const store = [] {
    X509_STORE* made = X509_STORE_new();
    if (made == nullptr) return made;
    ++trust_loads;
    if (X509_STORE_set_default_paths(made) != 1) {
      X509_STORE_free(made);
      return static_cast<X509_STORE*>(nullptr);
    }
    return made;
  }();
  return store;
}

// A context trusting the system's authorities and the extra ones. An extra authority gets a
// store of its own, so that only its own context trusts it: the system's certificates already
// read, the system's hashed folder (read per look-up, never whole), then the extra certificates.
Result<std::shared_ptr<ssl::context>> new_client_tls(const std::string& extra_ca_pem) {
  X509_STORE* trust = system_trust();
  if (trust == nullptr) return fail("network: TLS set-up failed: no certificate store");
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  boost::system::error_code ec;
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                       ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1,
                   ec);
  if (!ec) ctx->set_verify_mode(ssl::verify_peer, ec);
  if (ec) return fail(fmt::format("network: TLS set-up failed: {}", ec.message()));
  SSL_CTX* native = ctx->native_handle();
  if (extra_ca_pem.empty()) {
    SSL_CTX_set1_cert_store(native, trust);
    return ctx;
  }
  X509_STORE* own = SSL_CTX_get_cert_store(native);
  STACK_OF(X509)* certs = X509_STORE_get1_all_certs(trust);
  bool copied = certs != nullptr;
  for (int i = 0; copied && i < sk_X509_num(certs); ++i) {
    copied = X509_STORE_add_cert(own, sk_X509_value(certs, i)) == 1;
  }
  sk_X509_pop_free(certs, X509_free);
  X509_LOOKUP* folder = copied ? X509_STORE_add_lookup(own, X509_LOOKUP_hash_dir()) : nullptr;
  if (folder == nullptr || X509_LOOKUP_add_dir(folder, nullptr, X509_FILETYPE_DEFAULT) != 1) {
    return fail("network: TLS set-up failed: the trusted authorities could not be copied");
  }
  ctx->add_certificate_authority(asio::buffer(extra_ca_pem), ec);
  if (ec) return fail("network: the extra certificate authority is not a valid PEM certificate");
  return ctx;
}

}  // namespace

Result<std::shared_ptr<ssl::context>> client_tls(const std::string& extra_ca_pem) {
  // Never destroyed: a client on a detached thread may still hold a context at exit.
  static auto* const made = new std::map<std::string, std::shared_ptr<ssl::context>>();
  static std::mutex mutex;
  // Held while the first context is made, so that a burst of first calls reads the bundle once.
  std::lock_guard lock(mutex);
  if (auto it = made->find(extra_ca_pem); it != made->end()) return it->second;
  auto ctx = new_client_tls(extra_ca_pem);
  if (ctx) made->emplace(extra_ca_pem, *ctx);
  return ctx;
}

std::size_t trust_store_loads() { return trust_loads.load(); }

Result<std::shared_ptr<ssl::context>> make_server_tls(const std::string& chain_pem,
                                                      const std::string& key_pem) {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
  boost::system::error_code ec;
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                       ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1,
                   ec);
  if (!ec) ctx->use_certificate_chain(asio::buffer(chain_pem), ec);
  if (!ec) ctx->use_private_key(asio::buffer(key_pem), ssl::context::pem, ec);
  if (ec)
    return fail(
        fmt::format("network: the server certificate or key is not usable: {}", ec.message()));
  return ctx;
}

namespace {

NetError timed_out(const UrlParts& url, std::string_view step) {
  return NetError{Failure::timed_out,
                  fmt::format("network: {} {} timed out", step, host_and_port(url))};
}

// Lets a resolve run no longer than the deadline: the timer cancels it. The resolver is shared
// with the timer's handler so a late expiry never touches a destroyed resolver.
asio::awaitable<NetResult<tcp::resolver::results_type>> resolve(const UrlParts& url,
                                                                Deadline deadline) {
  auto ex = co_await asio::this_coro::executor;
  auto resolver = std::make_shared<tcp::resolver>(ex);
  auto expired = std::make_shared<bool>(false);
  asio::steady_timer timer(ex, deadline);
  timer.async_wait([resolver, expired](boost::system::error_code ec) {
    if (ec) return;
    *expired = true;
    resolver->cancel();
  });
  boost::system::error_code ec;
  auto results = co_await resolver->async_resolve(url.host, url.port,
                                                  asio::redirect_error(asio::use_awaitable, ec));
  timer.cancel();
  if (*expired) co_return timed_out(url, "resolving");
  if (ec) {
    co_return NetError{Failure::connect, fmt::format("network: could not resolve {}: {}",
                                                     host_and_port(url), ec.message())};
  }
  co_return results;
}

}  // namespace

asio::awaitable<NetStatus> connect_tcp(beast::tcp_stream& stream, const UrlParts& url,
                                       Deadline deadline) {
  std::vector<tcp::endpoint> endpoints;
  boost::system::error_code ec;
  const auto literal = asio::ip::make_address(url.host, ec);
  const auto port = static_cast<unsigned short>(std::stoul(url.port));
  if (!ec) {
    endpoints.emplace_back(literal, port);
  } else {
    auto resolved = co_await resolve(url, deadline);
    if (!resolved) co_return resolved.failure();
    for (const auto& entry : *resolved) endpoints.push_back(entry.endpoint());
  }
  if (!url.secure) {
    // A name in /etc/hosts could point "localhost" elsewhere; plain text stays on this machine.
    std::erase_if(endpoints, [](const tcp::endpoint& e) { return !e.address().is_loopback(); });
    if (endpoints.empty()) {
      co_return NetError{Failure::connect,
                         fmt::format("network: {} is not a loopback address; plain text is "
                                     "allowed only on this machine",
                                     host_and_port(url))};
    }
  }
  if (endpoints.empty()) {
    co_return NetError{Failure::connect,
                       fmt::format("network: {} has no address", host_and_port(url))};
  }
  stream.expires_at(deadline);
  co_await stream.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec == beast::error::timeout) co_return timed_out(url, "connecting to");
  if (ec) {
    co_return NetError{Failure::connect, fmt::format("network: could not connect to {}: {}",
                                                     host_and_port(url), ec.message())};
  }
  stream.socket().set_option(tcp::no_delay(true), ec);
  co_return std::monostate{};
}

asio::awaitable<NetStatus> handshake_tls(beast::ssl_stream<beast::tcp_stream>& stream,
                                         const UrlParts& url, Deadline deadline) {
  SSL* ssl = stream.native_handle();
  boost::system::error_code ec;
  asio::ip::make_address(url.host, ec);
  const bool ip_literal = !ec;
  // OpenSSL's own check of the certificate's names (or IP addresses) against the host, so that
  // a mismatch fails the handshake with its own verify result.
  const bool named = ip_literal
                         ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), url.host.c_str()) == 1
                         : SSL_set1_host(ssl, url.host.c_str()) == 1 &&
                               SSL_set_tlsext_host_name(ssl, url.host.c_str()) == 1;
  if (!named) {
    co_return NetError{Failure::connect,
                       fmt::format("network: TLS set-up for {} failed", host_and_port(url))};
  }
  beast::get_lowest_layer(stream).expires_at(deadline);
  co_await stream.async_handshake(ssl::stream_base::client,
                                  asio::redirect_error(asio::use_awaitable, ec));
  if (ec == beast::error::timeout) co_return timed_out(url, "TLS handshake with");
  if (ec) {
    const long verify = SSL_get_verify_result(ssl);
    const std::string reason =
        verify != X509_V_OK
            ? fmt::format("certificate verify failed ({})", X509_verify_cert_error_string(verify))
            : ec.message();
    co_return NetError{Failure::connect, fmt::format("network: TLS handshake with {} failed: {}",
                                                     host_and_port(url), reason)};
  }
  co_return std::monostate{};
}

void reset_socket(beast::tcp_stream& stream) {
  boost::system::error_code ec;
  auto& socket = stream.socket();
  if (!socket.is_open()) return;
  socket.set_option(asio::socket_base::linger(true, 0), ec);
  socket.close(ec);
}

}  // namespace ht::net
