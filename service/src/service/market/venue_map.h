#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "base/result.h"
#include "net/clock.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "net/loopback_server.h"

struct sqlite3;

namespace ht::service {

// Which exchanges list each USDT perpetual (table `venue_listings`):
//   GET "/market/venues" → {venues: {symbol: venue}, listings: {symbol: [venue, ...]}}
// `venues` holds the coins Binance USD-M does not list, each with the first of Bybit, OKX and
// Bitget that does (its base listing); `listings` every coin listed on more than one venue, in
// the order binance, bybit, okx, bitget. The lists come from each venue's public instrument
// route of the endpoint table, are kept, and are read again once an hour; a venue that cannot be
// read answers with its kept list. Without Binance's list (read or kept) no coin can be told to
// be off Binance, so the answer is 502 "the venues are unreachable". No sign-in.
class VenueMap {
 public:
  static Result<std::unique_ptr<VenueMap>> open(const std::filesystem::path& file,
                                                net::HttpClient http, Clock& clock,
                                                const EndpointTable& endpoints);
  ~VenueMap();
  VenueMap(const VenueMap&) = delete;
  VenueMap& operator=(const VenueMap&) = delete;

  static bool owns(std::string_view path) { return path == "/market/venues"; }
  void answer(std::function<void(net::ServerResponse)> send);

 private:
  struct Read;
  VenueMap(sqlite3* db, net::HttpClient http, Clock& clock, const EndpointTable& endpoints);
  void read_venue(std::shared_ptr<Read> read, std::size_t index);
  void finish(const std::shared_ptr<Read>& read);
  void save(const std::string& venue, const std::set<std::string>& symbols);
  std::map<std::string, std::set<std::string>> kept();

  std::mutex mutex_;  // guards db_ and read_at_
  sqlite3* db_;
  net::HttpClient http_;
  Clock& clock_;
  std::map<std::string, std::string> origins_;
  std::map<std::string, Clock::SteadyTime> read_at_;
};

}  // namespace ht::service
