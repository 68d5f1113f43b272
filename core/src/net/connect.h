#pragma once

// Connection set-up shared by the HTTP and websocket clients. Includes Asio, Beast and the TLS
// layer: for the plumbing's own .cpp files only, never for widely included headers.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "net/net_result.h"
#include "net/tls_trust.h"
#include "net/url_parts.h"

namespace ht::net {

using Deadline = std::chrono::steady_clock::time_point;

// The process's client TLS context: peer verification on, the system's trusted authorities, and
// the authorities of `extra_ca_pem` (tests and the offline demo) trusted besides them. Every
// client shares it: one context for the system's authorities alone, one per distinct extra
// authority, each made on first use and kept for the process. The system's authorities are read
// from disk once per process, whatever the number of contexts, clients and connections.
Result<std::shared_ptr<boost::asio::ssl::context>> client_tls(const std::string& extra_ca_pem);

// A server TLS context for a loopback server with the given certificate chain and key.
Result<std::shared_ptr<boost::asio::ssl::context>> make_server_tls(const std::string& chain_pem,
                                                                   const std::string& key_pem);

// Resolves the host and connects the stream before `deadline`. A plain connection is made only
// to loopback addresses, whatever the name resolves to.
boost::asio::awaitable<NetStatus> connect_tcp(boost::beast::tcp_stream& stream, const UrlParts& url,
                                              Deadline deadline);

// Sets SNI and the host-name check for the URL's host, then runs the client handshake.
boost::asio::awaitable<NetStatus> handshake_tls(
    boost::beast::ssl_stream<boost::beast::tcp_stream>& stream, const UrlParts& url,
    Deadline deadline);

// Aborts a TCP connection with a reset instead of an orderly close.
void reset_socket(boost::beast::tcp_stream& stream);

}  // namespace ht::net
