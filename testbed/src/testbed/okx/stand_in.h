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

class StandIn {
 public:
  StandIn(boost::asio::io_context& io, Clock& clock, Faults& faults,
          std::optional<net::TlsIdentity> tls = std::nullopt);
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  Status start();
  void stop();

  std::string origin() const;
  std::vector<std::pair<std::string, std::string>> endpoints() const;

  // The model names instruments by instrument id and counts base units.
  Market& market();
  void add_account(const AccountSetup& account);
  void add_swap(const Swap& swap);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ht::testbed::okx
