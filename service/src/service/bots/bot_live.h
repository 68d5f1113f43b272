#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "exchange/venue_credentials.h"
#include "exchange/venue_http.h"
#include "service/bots/bot_paper.h"
#include "service/bots/bot_paper_host.h"
#include "service/bots/bot_runtime.h"

// The built-ins of a LIVE run: market figures as a PAPER run reads them, orders, the position and
// the balance at Binance USD-M with the key the user keeps on the service. A run owns its symbol at
// the venue: it starts only on a symbol without a position or orders of the key, so that its
// stop-all may cancel every order of the symbol and close its position. Every entry passes the
// account's risk limits first and goes out after its stop: the closing stop rests at the venue
// before the entry can fill, and an entry whose stop is refused is never sent.
namespace ht::service {

// The account's limits as the terminal's risk gate last sent them, 0 meaning off.
struct RiskLimits {
  double max_position_usd = 0;
  double daily_loss_limit_usd = 0;
  std::int64_t locked_until_ms = 0;  // the gate's daily-loss or tilt lock
};

// What a LIVE run reaches of the venue. Venue calls run as coroutines on `io` while the handler's
// thread (one of the run engine's threads for LIVE runs) waits for them.
struct LiveVenue {
  VenueHttp http;
  VenueCredentials credentials;
  boost::asio::any_io_executor io;
};

class LiveHost : public BotHost {
 public:
  // `tag` starts every client id of the run's orders; `limits` reads the account's limits at
  // each entry.
  LiveHost(PaperHost& market, LiveVenue venue, std::string symbol, std::string tag,
           std::function<RiskLimits()> limits);

  // Reads the symbol's tick and step, and refuses a symbol that already has a position or open
  // orders of the key: the run could not tell its own from the trader's.
  Status prepare();

  Result<Value> call(std::string_view name, const std::vector<Value>& args,
                     const std::optional<std::string>& text) override;

  // What one look at the venue found: the entry's fill (its targets are placed then), exits, and
  // a closed trade's journal rows (one per closing fill, as the venue lists them).
  struct Seen {
    std::vector<PaperFill> fills;
    std::vector<boost::json::object> journal;
    std::vector<std::string> logs;
  };
  Seen poll(std::int64_t now_ms);

  const std::vector<PaperTrade>& trades() const { return trades_; }

 private:
  struct Entry {
    ManagedEntry order;
    std::string entry_id;  // the client id of the entry order (an algo id for a stop entry)
    std::string stop_id;   // the client algo id of its stop
    std::int64_t sent_ms = 0;
  };

  template <class T>
  Result<T> wait(boost::asio::awaitable<Result<T>> work);
  Result<Value> place(ManagedEntry order);
  Status admit(const ManagedEntry& order);
  Status cancel_entry();
  Status move_stop(double sl, std::int64_t now_ms);
  Result<double> balance();
  Result<double> loss_today(std::int64_t now_ms);
  void filled(double size, double entry, std::int64_t now_ms, Seen& seen);
  void closed(std::int64_t now_ms, Seen& seen);

  PaperHost& market_;
  LiveVenue venue_;
  std::string symbol_;
  std::string tag_;
  std::function<RiskLimits()> limits_;
  double tick_ = 0;
  double step_ = 0;
  int orders_ = 0;
  std::optional<Entry> pending_;
  std::optional<Entry> open_;  // the entry of the open trade (the last of trades_)
  bool closing_ = false;       // the script asked for the close
  std::vector<PaperTrade> trades_;
};

// Cancels every order and conditional order of the symbol and closes its position at market: a
// LIVE run's stop-all. The venue is read back after: it succeeds only when the symbol is clear,
// and a failure says what is still there.
boost::asio::awaitable<Status> live_stop_all(LiveVenue venue, std::string symbol);

}  // namespace ht::service
