#pragma once

#include <memory>
#include <optional>
#include <string>

#include "net/clock.h"
#include "net/loopback_server.h"
#include "testbed/faults.h"
#include "testbed/matching.h"

namespace boost::asio {
class io_context;
}

namespace ht::testbed {

// What the REST-only stand-ins (OKX, Bybit, Bitget) share around their venue's own `State`: one
// server answering under the venue's endpoint scope (`State::kScope`) with the venue's gate and
// routes, one matching model whose fills protect resting entries, and the state kept alive by
// the handlers that still hold it. Each venue's stand_in.cpp instantiates it for its State
// (rest_stand_in_impl.h), so the state's definition stays out of this header.
template <class State>
class RestStandIn {
 public:
  RestStandIn(boost::asio::io_context& io, Clock& clock, Faults& faults,
              std::optional<net::TlsIdentity> tls = std::nullopt);
  ~RestStandIn();
  RestStandIn(const RestStandIn&) = delete;
  RestStandIn& operator=(const RestStandIn&) = delete;

  Status start();
  void stop();

  std::string origin() const;
  Market& market();

 protected:
  std::shared_ptr<State> state_;
};

}  // namespace ht::testbed
