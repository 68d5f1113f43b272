#pragma once

#include <string_view>

namespace ht::service {

// A symbol a trader's request may name: 2 to 30 capital letters and digits ("BTCUSDT"). Nothing
// else reaches a venue address, a table or a follow list.
bool market_symbol(std::string_view symbol);
inline constexpr std::string_view kMarketSymbolRule =
    "symbol must be 2 to 30 capital letters and digits";

}  // namespace ht::service
