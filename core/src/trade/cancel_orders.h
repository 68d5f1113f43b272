#pragma once

// Cancelling resting orders on every venue: one order by its client id (`cancel_order`) and
// every resting order of a symbol (`cancel_all`). On Binance USD-M futures an entry's waiting
// bracket leaves the pending map only once the venue has confirmed the cancel, never before the
// request: a cancel that fails or times out keeps it, so that if the entry fills after all, its
// stop-loss is still placed.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace ht {

struct TradeState;

// Binance USD-M: an "hta-" id is cancelled as a conditional order alone; any other first as a
// plain order, and when Binance does not know it (-2011) as a conditional order with the same
// id, both refusals answering "<plain> / algo: <algo>". Binance spot, OKX, Bybit and Bitget use
// their own cancel by client id. The venue's error text is the answer.
boost::asio::awaitable<Status> cancel_order(TradeState& trade, std::string symbol,
                                            std::string order_id, std::optional<std::string> venue);

// Binance USD-M: every plain order of the symbol, then with `include_protective` every
// conditional order, otherwise only the program's own stop entries ("hta-"); the conditional
// phase never fails the command. Binance spot (-2011, nothing open, is success), OKX, Bybit and
// Bitget: the venue's cancel-all for the symbol.
boost::asio::awaitable<Status> cancel_all(TradeState& trade, std::string symbol,
                                          std::optional<std::string> venue,
                                          std::optional<bool> include_protective);

// The client ids of the waiting brackets whose entry is in `symbol` (byte for byte), read before
// a request so that a bracket stored by an entry sent meanwhile is never dropped with them:
// plain entries, and the program's own conditional stop entries ("hta-").
struct WaitingBrackets {
  std::vector<std::string> plain;
  std::vector<std::string> stop_entries;
};
WaitingBrackets waiting_brackets_of(TradeState& trade, std::string_view symbol);

// Drops these brackets, once their entries are known cancelled, and saves the file when one was
// there.
void drop_pending(TradeState& trade, const std::vector<std::string>& ids);

}  // namespace ht
