/*
 * Accepts 2 to 30 characters, capital ASCII letters and digits only: "BTCUSDT" passes, "btc-usdt"
 * does not.
 */
#include "service/http/market_symbol.h"

#include <algorithm>

namespace ht::service {

bool market_symbol(std::string_view s) {
  return s.size() >= 2 && s.size() <= 30 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
         });
}

}  // namespace ht::service
