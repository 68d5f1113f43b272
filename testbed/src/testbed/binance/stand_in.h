#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/clock.h"
#include "net/loopback_server.h"
#include "testbed/binance/market_streams.h"
#include "testbed/binance/synthetic.h"
#include "testbed/faults.h"
#include "testbed/fixed.h"
#include "testbed/matching.h"

namespace boost::asio {
class io_context;
}

// The Binance stand-in, written from Binance's own documentation (reference/venues.md): the
// USD-M futures REST routes and websockets on one loopback origin, the spot REST routes and
// websocket on another, Binance's signature, timestamp and receive-window checks, its error
// JSON {"code":..,"msg":..} with its HTTP statuses, and the user-data stream of ORDER_TRADE_UPDATE,
// ACCOUNT_UPDATE and ALGO_UPDATE events keyed by listen key. Orders go to the shared matching
// model; faults come from the shared fault plan.
namespace ht::testbed::binance {

struct AccountSetup {
  std::string api_key;
  std::string secret;
  Fixed futures_wallet = 0;                // USDT
  std::map<std::string, Fixed> spot = {};  // asset → free amount
};

enum class Product { futures, spot };

// The endpoint names this stand-in answers for ("binance.futures.rest" and the rest).
inline constexpr const char* kFuturesScope = "binance.futures.rest";
inline constexpr const char* kSpotScope = "binance.spot.rest";

class StandIn {
 public:
  // `tls` serves https and wss instead of http and ws.
  StandIn(boost::asio::io_context& io, Clock& clock, Faults& faults,
          std::optional<net::TlsIdentity> tls = std::nullopt);
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  // Page origins whose requests the servers take (the public routes answer them with CORS);
  // before start().
  void allow_page_origins(std::vector<std::string> origins);

  Status start();
  void stop();

  std::string origin(Product product, bool websocket = false) const;
  // The endpoint-table entries it serves, live and test network alike.
  std::vector<std::pair<std::string, std::string>> endpoints() const;

  Market& market(Product product);
  MarketStreams& streams(Product product);

  void add_account(const AccountSetup& account);
  // The API keys of the accounts, in key order.
  std::vector<std::string> accounts() const;
  // A symbol with its tick and step; futures symbols settle in USDT.
  void add_symbol(Product product, Instrument instrument);

  // A symbol with a synthetic live market starting at `price` (the symbol is added too). Its
  // depth snapshot, klines and streams come from the market, which steps once start() ran.
  void add_synthetic(Product product, Instrument instrument, Fixed price,
                     const SyntheticOptions& options);
  SyntheticMarket& synthetic(Product product);

  // The REST depth snapshot of a symbol: a recorded or scripted body served as it is (cut to the
  // requested limit).
  void set_depth(Product product, const std::string& symbol, std::string body);
  // The funding a futures symbol's premium index reports: the rate (a fraction; negative when
  // shorts pay) and the next funding time in ms. Unset, every symbol pays 0.0001 at the next
  // eight-hour mark, as Binance's default schedule does.
  void set_funding(const std::string& symbol, Fixed rate, std::int64_t next_funding_ms);
  // Loads ../shared/data/recorded/: the snapshots on the depth routes, the frames replayed on
  // every market socket opened from now on, and the recorded symbols as tradable instruments.
  Status load_recorded(const std::string& dir, Pace pace);

  // The account's active listen key, if it has one.
  std::optional<std::string> listen_key(const std::string& api_key) const;
  // Ends listen keys now (all when `api_key` is empty): their sockets get listenKeyExpired and
  // are closed, and keep-alives are answered -1125.
  void expire_listen_keys(const std::string& api_key = {});
  // Sends a text as it is on the user-data sockets of an account (all when empty).
  void push_user_frame(const std::string& api_key, const std::string& text);
  void close_user_sockets(std::uint16_t code = 1000);
  void reset_user_sockets();
  int user_sockets(const std::string& api_key = {}) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ht::testbed::binance
