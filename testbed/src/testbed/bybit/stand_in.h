#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/clock.h"
#include "net/loopback_server.h"
#include "testbed/faults.h"
#include "testbed/fixed.h"
#include "testbed/matching.h"
#include "testbed/rest_stand_in.h"

namespace boost::asio {
class io_context;
}

// The Bybit v5 stand-in for USDT linear perpetuals, written from Bybit's own documentation
// (reference/venues.md 1.3): REST only, with Bybit's signature check (X-BAPI-* headers, hex
// HMAC-SHA256 over timestamp + key + recv window + the query or the JSON body exactly as
// received, the time rule server_time - recv_window <= timestamp < server_time + 1000) and its
// reply form {"retCode","retMsg","result","retExtInfo","time"}. Orders go to the shared matching
// model; the position's take-profit and stop-loss are conditional close-position orders there.
namespace ht::testbed::bybit {

struct AccountSetup {
  std::string api_key;
  std::string secret;
  Fixed wallet = 0;  // USDT in the unified account
};

// The endpoint name this stand-in answers for; the test-network entry points here as well.
inline constexpr const char* kScope = "bybit.rest";

// Defined in state.h: the venue's keys, contracts and orders behind its routes.
struct State;

class StandIn : public RestStandIn<State> {
 public:
  using RestStandIn::RestStandIn;

  std::vector<std::pair<std::string, std::string>> endpoints() const;

  void add_account(const AccountSetup& account);
  // A linear contract settled in USDT.
  void add_symbol(Instrument instrument);
};

}  // namespace ht::testbed::bybit

namespace ht::testbed {
// Instantiated once, in stand_in.cpp where the state is complete: a file compiled in one unit
// with it sees the members' definitions without the whole state, and must not instantiate them.
extern template class RestStandIn<bybit::State>;
}  // namespace ht::testbed
