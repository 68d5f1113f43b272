#pragma once

#include <boost/json/object.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "service/bots/bot_candles.h"
#include "service/bots/bot_paper.h"

// The theoretical account: the closed trades of every run of an account replayed as one account
// with a start budget that risks a share of its equity on each trade. Each trade's entry is a
// limit at the recorded entry price placed when the run entered; it is cancelled when the price
// runs more than 0.5 % away before touching it. A trade is skipped when the risk of the trades
// still open with the new one would exceed the equity.
namespace ht::service {

struct RunTrade {
  std::string instance_id;
  std::string symbol;
  PaperTrade trade;
};

// The minute bars of a symbol opening in [from_ms, to_ms), oldest first.
using MinuteBars = std::function<std::vector<KeptCandle>(const std::string& symbol,
                                                         std::int64_t from_ms, std::int64_t to_ms)>;

// How long after the run's entry the limit is looked for, and how far the price may run away.
inline constexpr std::int64_t kEntrySearchMs = 60 * 60'000;
inline constexpr double kEntryMissPct = 0.5;

// The reply of "/bot-instances/theoretical-pnl" (times in seconds). Open trades are not
// considered.
boost::json::object theoretical_account(const std::vector<RunTrade>& trades, double start_budget,
                                        double risk_pct, const MinuteBars& bars);

}  // namespace ht::service
