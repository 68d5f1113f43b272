#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/loopback_server.h"
#include "testbed/router.h"

namespace boost::asio {
class io_context;
}

namespace ht::testbed {

// One venue's REST origin on 127.0.0.1: its routes behind a router that applies the faults
// scripted for `scope`.
class RestServer {
 public:
  Status start(boost::asio::io_context& io, const std::optional<net::TlsIdentity>& tls,
               std::string scope, Faults& faults, Gate gate, std::vector<Route> routes);
  void stop();
  // Empty before start.
  std::string origin() const;

 private:
  std::unique_ptr<Router> router_;
  std::unique_ptr<net::LoopbackServer> server_;
};

}  // namespace ht::testbed
