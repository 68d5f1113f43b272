#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/result.h"
#include "net/http_client.h"
#include "service/bot_paper.h"
#include "service/bot_store.h"

namespace ht {
class Clock;
}

namespace ht::service {

class BinanceMarketFeed;
class BotsChannel;

// PAPER runs: each watches its symbol's prints on the service's market feed (the one the scanner
// and the paper accounts read), hands every print to its script's OnTick and to the paper broker,
// polls the closed bars the script reads from the venue's public klines, and tells the account's
// pages what happens (state, log lines, fills, entry halts). A symbol whose feed stays silent
// halts new entries ("data") until prints come again. Runs execute on the engine's own threads;
// a handler call past its budget moves its run to "ERROR" ("halted: OnInit ran past its budget"),
// and a stop ends the handler that is running.
class BotEngine {
 public:
  // How often a run asks for bars, and how long without a print halts its entries.
  static constexpr std::int64_t kPollMs = 5'000;
  static constexpr std::int64_t kSilentMs = 30'000;

  BotEngine(Clock& clock, net::HttpClient http, std::string klines_url,
            std::shared_ptr<BinanceMarketFeed> feed, BotStore& store, BotsChannel& channel);
  ~BotEngine();

  Result<BotInstanceRow> start(std::int64_t account, const BotInstanceRow& instance,
                               const BotScriptRow& script);
  Result<BotInstanceRow> stop(std::int64_t account, const BotInstanceRow& instance);
  // Takes up a run an earlier process left RUNNING: its trades (the open position with its stop
  // and hit targets) come back from the database, OnInit runs again, and the bars it missed move
  // the position before the script sees the next one. Fails with the reason it cannot go on.
  Status resume(std::int64_t account, const BotInstanceRow& instance, const BotScriptRow& script);
  // Where the closed minute bars the runs read are kept (as the venue's kline rows by opening
  // time), so that a trade's chart and the theoretical account find their candles in the
  // service's store without asking the venue again.
  using KeepMinutes = std::function<void(
      const std::string& symbol, const std::vector<std::pair<std::int64_t, std::string>>& rows)>;
  void keep_minutes(KeepMinutes keep);
  // Told of each run that ends on its own (ERROR, or STOPPED because it cannot go on), with the
  // run's row as saved; never of a stop the user asked for.
  using OnHalt = std::function<void(std::int64_t account, const BotInstanceRow& row)>;
  void on_halt(OnHalt told);
  // The reason of a running run's data halt, when one is in force.
  std::optional<std::string> data_halt(const std::string& id);

  struct Run;
  // What a run's loop reaches of the service, cut off when the engine goes: a loop that wakes
  // later finds it gone and ends.
  struct Shared;

 private:
  Result<std::shared_ptr<Run>> prepare(std::int64_t account, const BotInstanceRow& instance,
                                       const BotScriptRow& script);
  void launch(const std::shared_ptr<Run>& run);

  // The runs' own threads: a script's handlers never hold the service's I/O threads.
  struct Workers;
  std::unique_ptr<Workers> workers_;
  Clock& clock_;
  net::HttpClient http_;
  std::string klines_url_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace ht::service
