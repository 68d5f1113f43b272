#pragma once

#include <boost/json/fwd.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "net/clock.h"
#include "net/http_client.h"
#include "net/loopback_server.h"

struct sqlite3;

namespace ht::service {

// One point of a venue's derivative history: open interest (a = contracts, b = dollars) or a
// settled funding rate (a = the rate, b = 0), at `t_ms`.
struct HistoryPoint {
  std::int64_t t_ms = 0;
  double a = 0;
  double b = 0;
};

// The points, oldest first, or why there are none: `status` 400 when the venue refused the
// request (its own words in `error`), 502 when it could not be reached and nothing is kept.
struct HistoryAnswer {
  int status = 200;
  std::string error;
  std::vector<HistoryPoint> points;
};

// The Binance USD-M open-interest and funding histories (table `derivative_history`):
//   GET "/market/oi-history/<symbol>?period=&limit=" → {points: [{t, oi, usd}]}
//   GET "/market/funding-history/<symbol>?limit="     → {points: [{t, rate}]}
// read from the venue's public routes of the endpoint table, kept, and answered from the kept
// points while the venue cannot be reached. A series fetched within the last half minute is
// answered from the table without asking the venue again, so charts and the on-chain screens
// polling one symbol cost the venue one request. The symbol (^[A-Z0-9]{2,32}$) and the period
// (one the venue publishes) are checked before any venue address is built. No sign-in: the
// pages read these routes without their token.
class DerivativeHistory {
 public:
  static Result<std::unique_ptr<DerivativeHistory>> open(const std::filesystem::path& file,
                                                         net::HttpClient http, Clock& clock,
                                                         std::string rest_origin);
  ~DerivativeHistory();
  DerivativeHistory(const DerivativeHistory&) = delete;
  DerivativeHistory& operator=(const DerivativeHistory&) = delete;

  static bool owns(std::string_view path);
  void answer(const net::ServerRequest& req, std::string_view path,
              std::function<void(net::ServerResponse)> send);

  static bool valid_symbol(std::string_view symbol);
  static bool valid_period(std::string_view period);
  // The newest `limit` (1 to 500) open-interest points of a checked symbol and period.
  void open_interest(const std::string& symbol, const std::string& period, std::int64_t limit,
                     std::function<void(HistoryAnswer)> done);
  // The newest `limit` (1 to 1000) settled funding rates of a checked symbol.
  void funding(const std::string& symbol, std::int64_t limit,
               std::function<void(HistoryAnswer)> done);

 private:
  struct Series {
    std::string kind;  // "oi" or "funding"
    std::string symbol;
    std::string period;  // empty for funding
  };
  DerivativeHistory(sqlite3* db, net::HttpClient http, Clock& clock, std::string rest_origin)
      : db_(db), http_(std::move(http)), clock_(clock), rest_origin_(std::move(rest_origin)) {}
  void fetch(Series series, std::string url, std::int64_t limit,
             std::function<std::vector<HistoryPoint>(const boost::json::value&)> read,
             std::function<void(HistoryAnswer)> done);
  bool fresh(const std::string& key, std::int64_t limit);
  void save(const Series& series, const std::vector<HistoryPoint>& points);
  std::vector<HistoryPoint> kept(const Series& series, std::int64_t limit);

  struct Fetched {
    Clock::SteadyTime at;
    std::int64_t limit = 0;
  };
  std::mutex mutex_;  // guards db_ and fetched_
  sqlite3* db_;
  net::HttpClient http_;
  Clock& clock_;
  const std::string rest_origin_;
  std::map<std::string, Fetched> fetched_;
};

}  // namespace ht::service
