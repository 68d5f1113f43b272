#pragma once

#include <atomic>
#include <boost/json/fwd.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "exchange/venue_http.h"
#include "service/trading/guard_close.h"
#include "service/trading/position_guard.h"

namespace boost::asio {
class io_context;
}

namespace ht::service {

// The service's drawdown watcher: it acts on the risk copy each terminal posts to
// "/trade-guard/risk-state", so that the daily loss limit still holds while the terminal is closed.
// Only for an account that switched it on (enabled true) and set a limit above 0: once today's
// realized loss plus the open losses of its Binance USD-M positions reaches the limit, every losing
// position is closed by reduce-only MARKET with the account key the service keeps, its stop and
// target orders cancelled and the close journaled. While switched on it follows the account
// itself: it reads the account's positions every few seconds (kPoll), whatever opened them, and
// also on every print of a symbol the account held a position in at its last look, and when a copy
// arrives. The realized loss counts only on the UTC day it was posted: the terminal's gate starts
// every day at zero too.
class DrawdownWatcher : public std::enable_shared_from_this<DrawdownWatcher> {
 public:
  static constexpr std::chrono::seconds kPoll{3};

  DrawdownWatcher(boost::asio::io_context& io, Clock& clock, VenueHttp http,
                  PositionGuard::KeyOf key_of, PositionGuard::Follow follow, GuardRecords records);

  // Starts the poll of the accounts that switched the watcher on; stop() ends it.
  void run();
  void stop();

  // The account's latest copy as the service keeps it, and its wall time of arrival.
  void copy(std::int64_t account, const boost::json::value& state, std::int64_t posted_ms);
  // A print of the public trade stream.
  void print(const std::string& symbol);
  std::vector<std::string> followed_symbols();

 private:
  struct Copy {
    bool enabled = false;
    double limit = 0;
    double realized = 0;
    std::int64_t posted_ms = 0;
  };
  struct Check;
  friend struct Check;
  void start(std::int64_t account);
  void refollow();
  void poll();

  std::mutex mutex_;
  boost::asio::io_context& io_;
  Clock& clock_;
  VenueHttp http_;
  PositionGuard::KeyOf key_of_;
  PositionGuard::Follow follow_;
  GuardRecords records_;
  std::atomic<bool> stopped_ = false;
  std::map<std::int64_t, Copy> copies_;
  // The symbols each account held a position in when last read.
  std::map<std::int64_t, std::set<std::string>> open_;
  // Accounts with a check under way, and those that asked for another meanwhile.
  std::set<std::int64_t> busy_;
  std::set<std::int64_t> again_;
};

}  // namespace ht::service
