#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "book/local_book.h"
#include "net/endpoints.h"
#include "service/market/binance_market_feed.h"

namespace boost::asio {
class io_context;
}

namespace ht {
class Clock;
}

namespace ht::service {

// The public market data of many symbols of OKX, Bybit or Bitget, read with the core's venue
// adapters: one public websocket per symbol, subscribed to its book and trade channels, the
// book kept by the core's local book under the same continuity checks as the terminal's feeds
// (each venue's sequence, its checksum, no crossed book; on a fault the book is dropped and
// taken afresh: OKX from its REST order book, Bybit and Bitget by subscribing again), the
// venue's application ping every 20 s, and a new connection 3 s after a lost one or one silent
// for 30 s. OKX sizes are contracts; they are turned
// into base units through the instrument's contract value, read before connecting. Prints go to
// every print listener; books are read on demand, as with the Binance feed.
class VenueMarketFeed {
 public:
  using OnPrint = BinanceMarketFeed::OnPrint;

  // `venue` is "okx", "bybit" or "bitget"; any other name is refused.
  static Result<std::shared_ptr<VenueMarketFeed>> make(boost::asio::io_context& io, Clock& clock,
                                                       const EndpointTable& endpoints,
                                                       std::string_view venue);
  ~VenueMarketFeed();
  VenueMarketFeed(const VenueMarketFeed&) = delete;
  VenueMarketFeed& operator=(const VenueMarketFeed&) = delete;

  void add_print_listener(OnPrint listener);
  // `watcher` wants exactly these symbols (upper case) from now on.
  void watch(const std::string& watcher, const std::vector<std::string>& symbols);
  void stop();
  // Calls `read` with the symbol's book, under its lock, once a snapshot has arrived on the
  // current connection; false before that or when the symbol is not watched.
  bool read_book(const std::string& symbol,
                 const std::function<void(const LocalBook&)>& read) const;

  const std::string& venue() const;
  // The origin of the venue's public REST endpoints (its tickers, instruments and books).
  std::string rest_origin() const;

  struct State;

 private:
  explicit VenueMarketFeed(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace ht::service
