#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "net/loopback_server.h"

namespace boost::asio {
class io_context;
}

namespace ht {
class Clock;
}

namespace ht::service {

class BinanceMarketFeed;
class VenueMarketFeed;

struct ScannerOptions {
  // How many symbols of each venue, by that venue's own 24 h quote volume, are watched (on
  // Binance spot: those of the Binance USD-M ones that it lists).
  std::size_t top_symbols = 30;
  std::chrono::milliseconds scan_every{500};
  std::chrono::milliseconds ping_every{15'000};
  std::chrono::milliseconds universe_every{600'000};
  double impulse_pct = 2;
  std::chrono::milliseconds impulse_window{60'000};
  // "/ws" subscribers at once. The stream needs no sign-in, so strangers' sockets, read or not,
  // must leave most of the listener's connections to signed-in requests.
  std::size_t max_streams = 32;
};

// The market scanner behind the screener and the radar: it follows the depth and trades of the
// top symbols of Binance USD-M futures and spot and of every other venue the service follows
// (each venue's own top by its own 24 h volume), and
// pushes to every "/ws" subscriber the walls it finds under one rule for all ("global_update"
// for Binance futures, "global_update_spot" for Binance spot, "global_update_<venue>" for OKX,
// Bybit and Bitget, several times a second), "impulse", "impulse_spot" and "impulse_<venue>" on
// fast moves, and a "ping" now and then. The repeating-size print runs it sees on Binance
// futures answer "/market/bots".
class MarketScanner {
 public:
  // Reads the market through the service's feeds (Binance USD-M futures and spot, and one per
  // other venue), which it shares with the rest of the service.
  static Result<std::unique_ptr<MarketScanner>> make(
      boost::asio::io_context& io, Clock& clock, std::shared_ptr<BinanceMarketFeed> futures,
      std::shared_ptr<BinanceMarketFeed> spot, std::vector<std::shared_ptr<VenueMarketFeed>> venues,
      ScannerOptions options = {});
  ~MarketScanner();
  MarketScanner(const MarketScanner&) = delete;
  MarketScanner& operator=(const MarketScanner&) = delete;

  void start();
  void stop();

  // A "/ws" subscriber: it only listens. Nothing while `max_streams` are taken: each accepted
  // upgrade takes its place at once (upgrades that arrive together cannot overrun the cap), and
  // gives it back when its session ends, handshake failures included.
  std::optional<net::WsSession> session();
  // The body of "/market/bots": {"bots":[{symbol, side, usd, gapMs, count, totalUsd, firstSeen,
  // lastSeen}]}.
  std::string bots_json();

  struct State;

 private:
  explicit MarketScanner(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace ht::service
