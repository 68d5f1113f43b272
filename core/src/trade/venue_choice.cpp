#include "trade/venue_choice.h"

#include <fmt/format.h>

#include <cctype>

namespace ht {

Result<std::string> trading_venue(const std::optional<std::string>& venue) {
  std::string name = venue.value_or("");
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (name.empty()) return std::string("binance");
  if (name == "binance" || name == "binance-spot" || name == "okx" || name == "bybit" ||
      name == "bitget") {
    return name;
  }
  return fail(fmt::format("trading on {} is not implemented yet", name));
}

}  // namespace ht
