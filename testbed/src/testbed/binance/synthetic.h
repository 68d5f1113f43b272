#pragma once

#include <boost/json/object.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/clock.h"
#include "testbed/binance/market_streams.h"
#include "testbed/binance/synthetic_model.h"
#include "testbed/matching.h"

namespace boost::asio {
class io_context;
}

namespace ht::testbed::binance {

struct SyntheticOptions {
  std::uint64_t seed = 1;
  // Steps per 100 ms of the clock: 1 is the venue's own pace (a depth diff every 100 ms), 10 runs
  // the market ten times as fast. Timestamps stay the clock's.
  double speed = 1;
  int depth = 300;  // levels on each side
  // Each symbol's market parks and pulls walls on its own (SyntheticStart::wall_maker).
  bool wall_maker = false;
};

// The synthetic markets of one Binance product (futures or spot): one model per symbol, stepped
// on the clock every 100 ms / speed, each step published on the product's market streams as a
// depth diff ("<s>@depth@100ms" and "<s>@depth", with U, u and pu on futures, U and u on spot),
// trades ("<s>@trade", "<s>@aggTrade"), the best bid and ask ("<s>@bookTicker") when it moved and
// klines ("<s>@kline_<interval>") to their subscribers. The trades move the matching model's mark,
// so resting orders fill as the market trades through them. The REST depth snapshot and the
// klines of these symbols come from here too. Safe from any thread.
class SyntheticMarket {
 public:
  SyntheticMarket(boost::asio::io_context& io, Clock& clock, bool futures, MarketStreams& streams,
                  Market& market);
  ~SyntheticMarket();
  SyntheticMarket(const SyntheticMarket&) = delete;
  SyntheticMarket& operator=(const SyntheticMarket&) = delete;

  // A symbol whose market starts at `price`; the instrument must be in the matching model.
  // Symbols added after start() join at the next step (the first one starts the stepping).
  void add(const Instrument& instrument, Fixed price, const SyntheticOptions& options);
  // Starts stepping, at once or when the first symbol comes.
  void start();
  void stop();

  bool has(const std::string& symbol) const;
  // The REST depth snapshot, best levels first, with Binance's fields for the product.
  std::optional<boost::json::object> snapshot(const std::string& symbol) const;
  // The book as published so far: {"lastUpdateId", "E", "bids", "asks"}, every level, best
  // first, with E the time of the step published last (0 before the first).
  std::optional<boost::json::object> book(const std::string& symbol) const;
  // Moves the mid towards `price` from the next steps on.
  bool steer(const std::string& symbol, Fixed price);

  // A wall of `qty` parked at `price` (a whole number of ticks, on its side of the touch) from
  // the next step on, and taken away again; an error text when refused.
  std::optional<std::string> park_wall(const std::string& symbol, bool bid, Fixed price, Fixed qty);
  std::optional<std::string> pull_wall(const std::string& symbol, bool bid, Fixed price);
  // A taker printing `qty` at the touch every `every_ms` (whole steps of 100 ms, at least one)
  // until stopped.
  std::optional<std::string> start_run(const std::string& symbol, bool taker_buys, Fixed qty,
                                       std::int64_t every_ms);
  bool stop_run(const std::string& symbol);

  // Binance kline rows of `step_ms` bars on a grid from `origin_ms`: with `start_ms`, the oldest
  // `limit` bars from it; otherwise the newest `limit` up to `end_ms` (now when unset). Bars
  // before the market started come from its seeded history, later ones from its trades.
  std::optional<boost::json::array> klines(const std::string& symbol, std::int64_t step_ms,
                                           std::int64_t origin_ms,
                                           std::optional<std::int64_t> start_ms,
                                           std::optional<std::int64_t> end_ms,
                                           std::int64_t limit) const;

  // The rolling day up to now as one bar, opening with the minute a day ago: what the 24 h
  // ticker reports. None before the market started.
  std::optional<SyntheticBar> last_day(const std::string& symbol) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ht::testbed::binance
