#pragma once

// The Binance stand-in's insides, shared by its .cpp files only.

#include <boost/json.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "testbed/binance/replies.h"
#include "testbed/binance/stand_in.h"
#include "testbed/router.h"

namespace ht::testbed::binance {

struct ListenKey {
  std::string key;
  std::string account;
  std::int64_t expires_ms = 0;
};

struct UserSocket {
  std::string key;
  std::string account;
  std::weak_ptr<net::WsPeer> peer;
  bool combined = false;
  std::set<std::string> events;  // the event names it asked for; empty: all
  bool open = true;
};

// "A listenKey is valid for 60 minutes after creation", and a keep-alive extends it by as much.
inline constexpr std::int64_t kListenKeyLifeMs = 60 * 60 * 1000;

struct StandIn::State {
  State(boost::asio::io_context& io, Clock& clock, Faults& faults,
        std::optional<net::TlsIdentity> tls);

  boost::asio::io_context& io;
  Clock& clock;
  Faults& faults;
  std::optional<net::TlsIdentity> tls;
  std::vector<std::string> page_origins;
  Market futures;
  Market spot;
  MarketStreams futures_streams;
  MarketStreams spot_streams;
  SyntheticMarket futures_synthetic;
  SyntheticMarket spot_synthetic;

  mutable std::mutex mutex;                    // guards the members below
  std::map<std::string, std::string> secrets;  // API key → secret key
  std::map<std::string, Instrument> instruments[2];
  std::map<std::string, std::string> depth[2];                    // symbol → snapshot body
  std::map<std::string, std::pair<Fixed, std::int64_t>> funding;  // symbol → rate, next time
  std::map<std::string, ListenKey> listen_keys;
  std::vector<std::shared_ptr<UserSocket>> user_sockets;
  std::int64_t next_update_id = 1'000'000;
  std::mt19937_64 rng{0x42696e61};
  std::shared_ptr<void> clock_watch;

  std::unique_ptr<Router> routers[2];
  std::unique_ptr<net::LoopbackServer> servers[2];

  Market& market(Product p) { return p == Product::futures ? futures : spot; }
  SyntheticMarket& synthetic(Product p) {
    return p == Product::futures ? futures_synthetic : spot_synthetic;
  }
  std::optional<Instrument> instrument(Product p, const std::string& symbol) const;
  std::int64_t now() const { return clock.wall_ms(); }

  Gate gate();
  std::vector<Route> futures_routes();
  // The futures instrument named by "symbol"; an unknown one refuses the request with -1121.
  std::optional<Instrument> futures_symbol(Args& a, bool required);
  std::vector<Route> spot_routes();
  // The funding history and the "/futures/data" statistics, drawn from the futures candles.
  std::vector<Route> futures_data_routes();
  // One futures bar of the statistics routes: the bar of a period that ends at `end_ms`, from
  // the synthetic market, or flat at the mark for a symbol without one.
  struct StatsBar {
    std::int64_t end_ms = 0;
    double open = 0;
    double close = 0;
    double volume = 0;
    double taker_buy = 0;
  };
  std::vector<StatsBar> bars_ending_at(const Instrument& inst, std::int64_t step_ms,
                                       const std::vector<std::int64_t>& ends_ms);
  std::variant<Answer, net::WsSession> websocket(Product p, const net::ServerRequest& upgrade);
  Answer depth_answer(Product p, const std::string& symbol, std::size_t limit);
  // The klines route of either product: the query after the symbol, read and checked against
  // the product's row limit, then the synthetic market's bars or flat bars at the mark.
  Answer klines_answer(Product p, Args& a, const std::optional<Instrument>& found,
                       std::int64_t max_limit);

  // Turns the futures model's changes into user-data events on the account's sockets.
  void deliver(const std::vector<Event>& events);
  void send_user(const std::string& account, const std::string& event, const std::string& text);

  // Listen keys (the mutex held).
  std::string new_listen_key();
  ListenKey* active_key_of(const std::string& account);
  ListenKey* active_key(const std::string& key);
  // Ends the given keys: listenKeyExpired on their sockets, then the sockets close.
  void expire(std::vector<std::string> keys);
  void sweep();  // ends the keys whose time is up
};

}  // namespace ht::testbed::binance
