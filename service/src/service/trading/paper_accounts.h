#pragma once

#include <boost/json/array.hpp>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "net/loopback_server.h"
#include "service/trading/paper_engine.h"

struct sqlite3;

namespace ht {
class Clock;
}

namespace ht::service {

class TradeJournal;

// The paper accounts behind GET "/virtual" and POST "/virtual/cmd": one account state per
// signed-in account in the table `paper_accounts`, run by the same fill engine as the pages'.
// Prices are shared by every account: a print of a symbol is the market's, not a trader's.
// Commands are taken only when known, with finite numbers and plain symbols, and lists and
// bodies have caps, so one account cannot grow the file or the work of a print without bound.
// Every close, by a command or by a print while no page is open, becomes a row of source "paper"
// in the account's journal once the state that holds it is stored.
class PaperAccounts {
 public:
  static Result<std::unique_ptr<PaperAccounts>> open(const std::filesystem::path& file,
                                                     Clock& clock,
                                                     std::shared_ptr<TradeJournal> journal);
  ~PaperAccounts();
  PaperAccounts(const PaperAccounts&) = delete;
  PaperAccounts& operator=(const PaperAccounts&) = delete;

  // {state, dropped} of the account, a fresh one when it never traded on paper. `dropped` lists
  // the latest market orders placed while no price of their symbol was known that were dropped
  // at its first print as past what the balance allows, newest first: {orderId, symbol, side,
  // qty, price (that print), reason, at}.
  net::ServerResponse state_of(std::int64_t account);
  // Runs {cmd, args} on the account and answers {state, reply, dropped}.
  net::ServerResponse command(std::int64_t account, std::string_view body);
  // A trade print of a symbol: fills every account's resting orders and brackets of it. True
  // when some account changed. Prints of symbols no account holds change nothing.
  bool print(const std::string& symbol, double price);
  // The symbols some account holds a paper order or position of: the prints to follow. The
  // last prices of the others are forgotten.
  std::vector<std::string> followed_symbols();

 private:
  PaperAccounts(sqlite3* db, Clock& clock, std::shared_ptr<TradeJournal> journal)
      : db_(db), clock_(clock), journal_(std::move(journal)) {}
  // The journal rows of closes a stored state holds.
  void journal(std::int64_t account, const std::vector<boost::json::object>& rows);
  // Under the lock.
  boost::json::array dropped_of(std::int64_t account) const;
  std::mutex mutex_;
  sqlite3* db_;
  Clock& clock_;
  std::shared_ptr<TradeJournal> journal_;
  // Numbers the closes' journal ids: two closes of one coin in the same millisecond stay apart.
  std::uint64_t close_ids_ = 0;
  // Every account's state, read at start: a print touches them all, and must not read the file.
  std::map<std::int64_t, paper::State> states_;
  std::map<std::int64_t, boost::json::array> dropped_;
  std::map<std::string, double, std::less<>> last_price_;
  std::uint64_t order_ids_ = 0;
};

}  // namespace ht::service
