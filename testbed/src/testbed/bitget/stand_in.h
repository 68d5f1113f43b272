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

// The Bitget v2 stand-in for USDT-margined futures in crossed, one-way mode, written from
// Bitget's own documentation (reference/venues.md 1.4): REST only, with Bitget's signature check
// (ACCESS-* headers, base64 HMAC-SHA256 over the millisecond timestamp + METHOD + path ["?" +
// query] + body exactly as received, timestamps within 30 s) and its reply form
// {"code","msg","requestTime","data"} with "00000" for success. The demo account's products are
// the "S" symbols of SUSDT-FUTURES margined in SUSDT. Position take-profit and stop-loss plans are
// conditional close-position orders of the shared matching model.
namespace ht::testbed::bitget {

struct AccountSetup {
  std::string api_key;
  std::string secret;
  std::string passphrase;
  Fixed wallet = 0;
};

inline constexpr const char* kScope = "bitget.rest";

// Defined in state.h: the venue's keys, contracts and orders behind its routes.
struct State;

class StandIn : public RestStandIn<State> {
 public:
  using RestStandIn::RestStandIn;

  std::vector<std::pair<std::string, std::string>> endpoints() const;

  void add_account(const AccountSetup& account);
  // A contract by Bitget's symbol: "BTCUSDT" is USDT-FUTURES, a demo "SBTCSUSDT" SUSDT-FUTURES.
  void add_symbol(Instrument instrument);
};

}  // namespace ht::testbed::bitget

namespace ht::testbed {
// Instantiated once, in stand_in.cpp where the state is complete: a file compiled in one unit
// with it sees the members' definitions without the whole state, and must not instantiate them.
extern template class RestStandIn<bitget::State>;
}  // namespace ht::testbed
