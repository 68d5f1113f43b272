#pragma once

#include <boost/json/object.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "service/bots/bot_paper.h"
#include "service/bots/bot_store.h"

// The statistics of an account's bot runs: every script, symbol and run it ever had, the
// recently closed trades and how long its search has been running.
namespace ht::service {

// One run with its script's name (empty when the script was deleted) and its kept trades.
struct RunTrades {
  BotInstanceRow run;
  std::string script_name;
  std::vector<PaperTrade> trades;
};

// The reply of "/bot-instances/stats": `overall`, `byScript`, `bySymbol`, `byInstance`, the newest
// `recent` closed trades in `recentTrades` and `search`. Trades opened in the last 24 h and 1 h
// count from `now_ms`.
boost::json::object bot_stats(const std::vector<RunTrades>& runs, std::int64_t now_ms,
                              std::size_t recent);

}  // namespace ht::service
