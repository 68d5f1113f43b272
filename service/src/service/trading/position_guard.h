#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "exchange/venue_credentials.h"
#include "exchange/venue_http.h"
#include "net/clock.h"
#include "net/loopback_server.h"
#include "service/trading/guard_close.h"
#include "service/trading/guard_rules.h"

struct sqlite3;

namespace boost::asio {
class io_context;
}

namespace ht::service {

// Looks after an account's live Binance USD-M positions while no terminal does, with the account
// key the service keeps ("/position-guard/..."):
// - the trail: a terminal that trails a position keeps its record here under a lease (table
//   `trail_leases`) and renews it; once the lease has run out on the service's own steady clock
//   the service moves the resting stop and take-profit legs on every print of the public trade
//   stream by the same rules as the terminal. A renewal takes the trail back at once.
// - the Position Manager (table `managed_positions`): break-even at X R, then the stop one R
//   behind every Y R reached, and a take-profit ladder placed once as reduce-only limits.
// It acts only while Binance shows the position the record was made for (same side and entry);
// otherwise the record goes and nothing is sent. It only tightens a stop that rests, never places
// one where none rests, and always has the new stop accepted before the old one is cancelled.
// Once Binance shows a guarded position flat, the stop and target orders it left are cancelled.
// Every stop moved, cancel and refusal is an action of the account's log, which
// GET "/position-guard/actions" lists. Records belong to the bearer's account.
class PositionGuard : public std::enable_shared_from_this<PositionGuard> {
 public:
  using Send = std::function<void(net::ServerResponse)>;
  // The account's Binance key, or none when the service keeps none for it.
  using KeyOf = std::function<Result<std::optional<VenueCredentials>>(std::int64_t account)>;
  // The symbols whose prints the guard needs from now on.
  using Follow = std::function<void(std::vector<std::string>)>;

  static Result<std::shared_ptr<PositionGuard>> open(const std::filesystem::path& file,
                                                     boost::asio::io_context& io, VenueHttp http,
                                                     KeyOf key_of, Follow follow,
                                                     GuardRecords records);
  ~PositionGuard();
  PositionGuard(const PositionGuard&) = delete;
  PositionGuard& operator=(const PositionGuard&) = delete;

  static bool owns(std::string_view path);
  void handle(const net::ServerRequest& req, std::string_view path, std::int64_t account,
              Send send);
  // A print of the public trade stream.
  void print(const std::string& symbol, double price);
  std::vector<std::string> followed_symbols();

  using Key = std::pair<std::int64_t, std::string>;  // account, symbol
  struct Trail {
    guard::TrailRecord record;
    double step = 0;
    Clock::SteadyTime lease_end{};
  };
  struct Managed {
    guard::ManagedRecord record;
    std::optional<std::vector<guard::LadderRung>> ladder;
    double tick = 0;
    double step = 0;
  };

 private:
  PositionGuard(sqlite3* db, boost::asio::io_context& io, VenueHttp http, KeyOf key_of,
                Follow follow, GuardRecords records);
  Status load();
  net::ServerResponse put_trail(const net::ServerRequest& req, std::int64_t account);
  net::ServerResponse get_trail(const net::ServerRequest& req, std::int64_t account);
  net::ServerResponse remove(std::string_view table, std::int64_t account, std::string_view symbol);
  net::ServerResponse get_manage(const net::ServerRequest& req, std::int64_t account);
  void put_manage(const net::ServerRequest& req, std::int64_t account, Send send);
  Status save_managed(const Key& key, const Managed& managed);
  void drop(const Key& key);
  void refollow();

  struct Work;
  friend struct Work;

  std::mutex mutex_;
  sqlite3* db_;
  boost::asio::io_context& io_;
  VenueHttp http_;
  KeyOf key_of_;
  Follow follow_;
  GuardRecords records_;
  std::map<Key, Trail> trails_;
  std::map<Key, Managed> managed_;
  // Positions with exchange traffic under way, and the latest print that came meanwhile, which
  // the running step takes up when it is done.
  std::set<Key> busy_;
  std::map<Key, double> pending_;
};

}  // namespace ht::service
