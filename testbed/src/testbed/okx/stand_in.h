#pragma once

#include <boost/json/object.hpp>
#include <functional>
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

// The OKX v5 stand-in for USDT swaps in cross margin, written from OKX's own documentation
// (reference/venues.md 1.2): REST only, with OKX's signature check (OK-ACCESS-* headers, base64
// HMAC-SHA256 over the ISO timestamp + METHOD + path with its query + body exactly as received,
// timestamps within 30 s), demo keys that answer only with "x-simulated-trading: 1", and OKX's
// reply form {"code","msg","data"} with its per-order sCode/sMsg. Sizes are contracts on the
// wire and base units in the shared matching model; attached and placed algo orders are
// conditional close-position orders there.
namespace ht::testbed::okx {

struct AccountSetup {
  std::string api_key;
  std::string secret;
  std::string passphrase;
  Fixed wallet = 0;   // USDT
  bool demo = false;  // a demo-trading key
};

// One swap: its instrument id (BTC-USDT-SWAP) and its contract rules.
struct Swap {
  std::string inst_id;
  std::string base;
  Fixed ct_val = 0;  // base units per contract
  Fixed lot_sz = 0;  // contracts
  Fixed tick_sz = 0;
  Fixed min_sz = 0;  // contracts
};

inline constexpr const char* kScope = "okx.rest";

// Defined in state.h: the venue's keys, contracts and orders behind its routes.
struct State;

class StandIn : public RestStandIn<State> {
 public:
  using RestStandIn::RestStandIn;

  std::vector<std::pair<std::string, std::string>> endpoints() const;

  void add_account(const AccountSetup& account);
  // The model (market()) names instruments by instrument id and counts base units.
  void add_swap(const Swap& swap);
  // Where GET /api/v5/market/books reads the public book: the public websocket's market.
  void set_books(
      std::function<std::optional<boost::json::object>(const std::string&, std::size_t)> books);
};

}  // namespace ht::testbed::okx

namespace ht::testbed {
// Instantiated once, in stand_in.cpp where the state is complete: a file compiled in one unit
// with it sees the members' definitions without the whole state, and must not instantiate them.
extern template class RestStandIn<okx::State>;
}  // namespace ht::testbed
