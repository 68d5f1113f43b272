#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/json/object.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "exchange/venue_credentials.h"
#include "exchange/venue_http.h"
#include "net/http_client.h"
#include "service/bots/bot_live.h"
#include "service/bots/bot_paper.h"
#include "service/bots/bot_store.h"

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
  // A LIVE run's stop is its stop-all while it runs or is in "ERROR" (a restart, a stop-all that
  // left something): once its handler has ended, every order of its symbol is cancelled and its
  // position closed at market, then the venue is read back; a symbol left with anything moves the
  // run to "ERROR" with what is left.
  Result<BotInstanceRow> stop(std::int64_t account, const BotInstanceRow& instance);
  // Takes up a PAPER run an earlier process left RUNNING: its trades (the open position with its
  // stop and hit targets) come back from the database, OnInit runs again, and the bars it missed
  // move the position before the script sees the next one. Fails with the reason it cannot go on;
  // a LIVE run is never taken up on its own (its position rests with its stop at the venue).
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
  // What LIVE runs reach of the service: the venue client and the executor its calls run on, the
  // run's key by the key id it was created with (none when the account no longer keeps it), the
  // account's risk limits, and the account's journal for the rows of closed trades. Without it a
  // LIVE run does not start.
  struct LiveSetup {
    VenueHttp http;
    boost::asio::any_io_executor io;
    std::function<Result<std::optional<VenueCredentials>>(std::int64_t account,
                                                          const std::string& key_id)>
        key_of;
    std::function<RiskLimits(std::int64_t account)> limits_of;
    std::function<void(std::int64_t account, const boost::json::object& row)> journal;
  };
  void live(LiveSetup setup);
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
  // What a LIVE run trades through: the venue with the run's key.
  Result<LiveVenue> live_venue(std::int64_t account, const BotInstanceRow& instance);

  // The runs' own threads: a script's handlers never hold the service's I/O threads. A LIVE
  // run's handler waits on the venue (up to a request's time-out) and runs on threads of its own
  // kind, so a venue that does not answer never holds the PAPER runs of every account.
  // Shared: an answer in flight when the engine goes holds its run's threads' context until it is
  // dropped.
  struct Workers;
  std::shared_ptr<Workers> workers_;
  std::shared_ptr<Workers> live_workers_;
  Clock& clock_;
  net::HttpClient http_;
  std::string klines_url_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace ht::service
