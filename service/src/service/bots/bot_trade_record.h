#pragma once

#include <optional>
#include <string>

#include "service/bots/bot_paper.h"

// How a PAPER run's trades are kept in the bots' database: one JSON record per trade with the
// fields of the trade list and what the statistics, the theoretical account and a trade's chart
// read back (targets with their hits, the stop's path). Times in the record are milliseconds.
namespace ht::service {

std::string trade_record(const PaperTrade& t);

// A kept record back as the broker's trade; nothing when the record is unreadable.
std::optional<PaperTrade> trade_from_record(const std::string& text);

// How the terminal names a close: "SL" for the stop (the first one or a moved one), "TP" when the
// last target took the rest, "CLOSE" when the script closed the position itself.
std::string close_code(const PaperTrade& t);

// What the trade made in dollars: its result in R times the risk its stop set.
double trade_pnl_usd(const PaperTrade& t);

}  // namespace ht::service
