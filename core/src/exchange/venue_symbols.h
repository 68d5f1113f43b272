#pragma once

// The venue forms of the terminal's exchange-neutral symbol (BTCUSDT), shared by the venue
// clients, the instrument specifications and the market feeds.

#include <string>
#include <string_view>

namespace ht {

// The OKX swap of a symbol: upper-cased, and a name ending in "USDT" (longer than that) becomes
// its base followed by "-USDT-SWAP" (BTCUSDT → BTC-USDT-SWAP); anything else stays as it is.
std::string okx_inst_id(std::string_view symbol);

// Bitget's name of a symbol: upper-cased; on the demo account a name ending in "USDT" (longer
// than that) that does not begin with "S" becomes "S" + base + "SUSDT" (BTCUSDT → SBTCSUSDT), so a
// name already in demo form is not converted twice.
std::string bitget_symbol(std::string_view symbol, bool demo);

// "USDT-FUTURES", or the demo account's "SUSDT-FUTURES".
std::string_view bitget_product_type(bool demo);

// "USDT", or the demo account's "SUSDT".
std::string_view bitget_margin_coin(bool demo);

}  // namespace ht
