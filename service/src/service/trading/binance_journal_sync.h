#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "net/loopback_server.h"

struct sqlite3;

namespace ht {
class Clock;
}

namespace ht::service {

class AccountKeys;
class TradeJournal;

// One Binance USD-M fill as the journal keeps it (Binance's texts for the amounts).
struct JournalFill {
  std::int64_t id = 0;
  std::string side;
  std::string qty;
  std::string price;
  std::string commission;
  std::string realized_pnl;
  std::int64_t time = 0;
};

// A position still open at the end of a fold; the next sync goes on from it.
struct OpenGroup {
  bool long_side = true;
  std::vector<JournalFill> opening;
  std::vector<JournalFill> closing;
  std::int64_t open_time = 0;
  double net_qty = 0;
};

// Folds a symbol's fills (ascending ids) into the journal rows of the positions they close, going
// on from `carry`, by the same rules as the pages' history sync, so a position synced by either
// side is the same row (extId "bnc_{symbol}_{openTime}").
struct Folded {
  std::vector<std::string> rows;  // JSON bodies
  std::optional<OpenGroup> carry;
};
Folded fold_fills(const std::string& symbol, const std::vector<JournalFill>& fills,
                  std::optional<OpenGroup> carry);

// POST "/trades/sync-binance": the account's Binance USD-M history read with the account key the
// service holds, folded into closed positions and upserted into its journal tagged "binance". A
// cursor per account (table `journal_sync`) makes each run go on where the last one stopped; a
// failing venue request leaves it as it was.
class BinanceJournalSync : public std::enable_shared_from_this<BinanceJournalSync> {
 public:
  using Send = std::function<void(net::ServerResponse)>;

  static Result<std::shared_ptr<BinanceJournalSync>> open(const std::filesystem::path& file,
                                                          std::shared_ptr<AccountKeys> keys,
                                                          std::shared_ptr<TradeJournal> journal,
                                                          Clock& clock);
  ~BinanceJournalSync();
  BinanceJournalSync(const BinanceJournalSync&) = delete;
  BinanceJournalSync& operator=(const BinanceJournalSync&) = delete;

  // Answers {positionsSynced, symbolsChecked} once the run is over.
  void run(std::int64_t account, Send send);

  struct Run;

 private:
  BinanceJournalSync(sqlite3* db, std::shared_ptr<AccountKeys> keys,
                     std::shared_ptr<TradeJournal> journal, Clock& clock);

  void income_page(std::shared_ptr<Run> run, std::int64_t from);
  void next_symbol(std::shared_ptr<Run> run);
  void trades_page(std::shared_ptr<Run> run, std::int64_t from_id);
  void finish(std::shared_ptr<Run> run);

  sqlite3* db_;
  std::shared_ptr<AccountKeys> keys_;
  std::shared_ptr<TradeJournal> journal_;
  Clock& clock_;
};

}  // namespace ht::service
