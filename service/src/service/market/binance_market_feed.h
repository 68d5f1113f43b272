#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "book/local_book.h"
#include "net/endpoints.h"

namespace boost::asio {
class io_context;
}

namespace ht {
class Clock;
}

namespace ht::service {

// One trade print of a watched symbol.
struct MarketPrint {
  double price = 0;
  double qty = 0;
  bool taker_buys = false;
  std::int64_t time_ms = 0;
};

// One forced close the venue reports: `longs` when long positions were liquidated (the venue
// sold them), the average price and the quantity filled.
struct MarketLiquidation {
  double price = 0;
  double qty = 0;
  bool longs = false;
  std::int64_t time_ms = 0;
};

// The Binance public market data of many symbols of one product (USD-M futures or spot), read
// with the core's own frame decoder, snapshot reader and local book: one combined stream per
// symbol (100 ms depth diffs, trades, best bid/offer), its book seeded from the REST depth
// snapshot and bridged as the venue documents it, a fresh snapshot after a sequence gap, and a
// new connection 3 s after a lost one. Prints go to every print listener; books are read on
// demand. Everything of the service that watches the market (the scanner, the paper accounts'
// fills, and the PAPER bot runs) reads it through one feed per product, so a symbol two of them
// watch is followed once.
class BinanceMarketFeed {
 public:
  using OnPrint = std::function<void(const std::string& symbol, const MarketPrint& print)>;
  using OnLiquidation =
      std::function<void(const std::string& symbol, const MarketLiquidation& liquidation)>;

  static Result<std::shared_ptr<BinanceMarketFeed>> make(boost::asio::io_context& io, Clock& clock,
                                                         const EndpointTable& endpoints,
                                                         bool futures);
  ~BinanceMarketFeed();
  BinanceMarketFeed(const BinanceMarketFeed&) = delete;
  BinanceMarketFeed& operator=(const BinanceMarketFeed&) = delete;

  // Every print of every watched symbol goes to `listener` from now on, from a runtime thread
  // with no lock of the feed held (so it may call `watch`).
  void add_print_listener(OnPrint listener);
  // `watcher` (a name of its own, such as "scanner") wants exactly these symbols (upper case)
  // from now on; the feed follows what all watchers want together: new symbols connect, symbols
  // nobody wants any more stop.
  void watch(const std::string& watcher, const std::vector<std::string>& symbols);
  // USD-M futures only: follows the venue's market-wide stream of forced closes
  // ("!forceOrder@arr", one socket for every symbol) and hands each to `listener`.
  void follow_liquidations(OnLiquidation listener);
  void stop();

  // Calls `read` with the symbol's book, under its lock, when the book is in sequence with the
  // stream; false when it is not (yet) or the symbol is not watched.
  bool read_book(const std::string& symbol,
                 const std::function<void(const LocalBook&)>& read) const;

  bool futures() const;
  // The origin of the product's public REST interface.
  const std::string& rest_origin() const;

  struct State;

 private:
  explicit BinanceMarketFeed(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace ht::service
