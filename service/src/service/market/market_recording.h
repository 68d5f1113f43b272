#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "book/local_book.h"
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

// The archive behind the charts' footprint and book heat history: GET
// "/market/fp-minutes/{symbol}" and "/market/bookheat-minutes/{symbol}" with venue, from and to
// (Unix seconds). Asking about a symbol of a venue starts recording it: its trades, folded by
// the core's cluster aggregator into minutes of rows `analysis_step` wide, and its book, sampled
// once a second into buckets `bucket_step` wide within 2 % of the mid and averaged per minute.
// Closed minutes are kept for 8 days in their own SQLite file. At most `max_symbols` symbols are
// recorded at once: the one asked about least recently stops first. The Binance products are
// followed through the service's shared market feeds, OKX, Bybit and Bitget through a venue feed
// each; all of them fold into minutes the same way.
class MarketRecording {
 public:
  static constexpr std::size_t kDefaultMaxSymbols = 12;
  static constexpr std::int64_t kKeepSeconds = 8LL * 24 * 60 * 60;

  static Result<std::unique_ptr<MarketRecording>> open(
      boost::asio::io_context& io, Clock& clock, const std::filesystem::path& file,
      std::shared_ptr<BinanceMarketFeed> futures, std::shared_ptr<BinanceMarketFeed> spot,
      std::vector<std::shared_ptr<VenueMarketFeed>> venues,
      std::size_t max_symbols = kDefaultMaxSymbols);
  ~MarketRecording();
  MarketRecording(const MarketRecording&) = delete;
  MarketRecording& operator=(const MarketRecording&) = delete;

  static bool owns(std::string_view path);
  net::ServerResponse answer(const net::ServerRequest& req, std::string_view path);
  void stop();

  // Where one venue's trades and books come from.
  struct Source {
    // The symbols (upper case) to follow from now on.
    std::function<void(const std::vector<std::string>&)> watch;
    // Calls the reader with the symbol's book when it is in sequence; false otherwise.
    std::function<bool(const std::string&, const std::function<void(const LocalBook&)>&)> read_book;
  };
  struct State;

 private:
  explicit MarketRecording(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// The row width of footprint minutes: about 0.005 % of the price, rounded up to 1, 2 or 5 × 10^k,
// the same as the chart's, so history and live clusters land on the same rows.
double nice_step(double x);
double analysis_step(double price);
// The bucket width of book samples: about 0.025 % of the price, never below the tick, rounded up
// to 1, 2, 5 or 10 × 10^k.
double bucket_step(double mid, double tick);

}  // namespace ht::service
