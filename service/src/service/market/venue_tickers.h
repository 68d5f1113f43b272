#pragma once

// The 24 h tickers of a venue's USDT linear contracts, read for the market scanner, which ranks
// each venue's coins by that venue's own dollar volume: a coin listed on one venue alone ranks
// there as its volume says, where a ranking by another venue's volume would never reach it.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ht::service {

// The public tickers URL of "okx" (its USDT swaps), "bybit" (linear) or "bitget" (USDT futures)
// at `origin`; empty for any other venue.
std::string venue_tickers_url(std::string_view venue, std::string_view origin);

// The neutral symbols (BTCUSDT) of a tickers answer of `venue` with their 24 h volume in USDT:
// OKX's base volume (volCcy24h) times its last price, Bybit's turnover24h, Bitget's
// quoteVolume. Only USDT contracts whose symbol the scanner passes on; nothing for a body of
// another shape or a refusal.
std::vector<std::pair<double, std::string>> venue_ticker_volumes(std::string_view venue,
                                                                 std::string_view body);

}  // namespace ht::service
