#include "testbed/rest_server.h"

namespace ht::testbed {

Status RestServer::start(boost::asio::io_context& io, const std::optional<net::TlsIdentity>& tls,
                         std::string scope, Faults& faults, Gate gate, std::vector<Route> routes) {
  router_ =
      std::make_unique<Router>(io, std::move(scope), faults, std::move(gate), std::move(routes));
  net::LoopbackServerOptions options;
  options.tls = tls;
  server_ = std::make_unique<net::LoopbackServer>(
      io, options, [router = router_.get()](net::ServerRequest request, net::Responder reply) {
        (*router)(std::move(request), std::move(reply));
      });
  return server_->start();
}

void RestServer::stop() {
  if (server_) server_->stop();
}

std::string RestServer::origin() const { return server_ ? server_->origin() : std::string(); }

}  // namespace ht::testbed
