/*
 * Builds venue symbol names by upper-casing the input, cutting off a trailing USDT and putting the
 * venue's affixes around the base that is left. A name without such a base comes back merely
 * upper-cased.
 */
#include "exchange/venue_symbols.h"

namespace ht {
namespace {

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The base of a "<base>USDT" name, or nothing when the name is not of that form.
std::string_view usdt_base(std::string_view upper) {
  constexpr std::string_view kQuote = "USDT";
  if (upper.size() <= kQuote.size() || !upper.ends_with(kQuote)) return {};
  return upper.substr(0, upper.size() - kQuote.size());
}

}  // namespace

std::string okx_inst_id(std::string_view symbol) {
  std::string upper = upper_ascii(symbol);
  // The base is a view into upper, so upper must stay alive and unchanged until the result is
  // built.
  const auto base = usdt_base(upper);
  if (base.empty()) return upper;
  return std::string(base) + "-USDT-SWAP";
}

std::string bitget_symbol(std::string_view symbol, bool demo) {
  std::string upper = upper_ascii(symbol);
  const auto base = usdt_base(upper);
  // Testing base first also keeps front() away from an empty string.
  if (!demo || base.empty() || upper.front() == 'S') return upper;
  return "S" + std::string(base) + "SUSDT";
}

std::string_view bitget_product_type(bool demo) { return demo ? "SUSDT-FUTURES" : "USDT-FUTURES"; }

std::string_view bitget_margin_coin(bool demo) { return demo ? "SUSDT" : "USDT"; }

}  // namespace ht
