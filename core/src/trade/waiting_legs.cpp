/*
 * Keeps the waiting take-profit legs in step between the map in TradeState and its JSON file.
 * Loading parses the file into a map; storing or dropping an entry changes the map first and then
 * rewrites the whole file from a copy of it. Writer and reader share their key names by hand, so a
 * new saved field belongs in both, and in the comparison.
 */
#include "trade/waiting_legs.h"

#include "app/durable_file.h"
#include "trade/file_json.h"
#include "trade/trade_state.h"
#include "wire/json_write.h"

namespace ht {
namespace {

bool read_entry(FileJsonReader& in, WaitingLegs& w) {
  // The enumerators are positions in kKeys, so both lists must keep the same order.
  enum Key { kVenue, kSymbol, kBuy, kEntryQty, kLegs };
  static constexpr std::string_view kKeys[] = {"venue", "symbol", "buy", "entry_qty", "legs"};
  unsigned seen = 0;
  return in.fields(kKeys, seen, 2, [&](std::size_t field) {
    switch (field) {
      case kVenue:
        return in.text(w.venue);
      case kSymbol:
        return in.text(w.symbol);
      case kBuy:
        return in.boolean(w.buy);
      case kEntryQty:
        return in.f64(w.entry_qty);
      default:
        return read_tp_legs(in, w.legs);
    }
  }) && in.require(kKeys, seen, {kVenue, kSymbol, kBuy, kEntryQty, kLegs});
}

// Rewrites the file from memory; saves are serialised so that a later one is never overtaken.
void save_waiting_legs(TradeState& trade) {
  // The lock is taken before the map is copied. With the copy made first, a save holding an older
  // copy could write last and undo a newer change on disk.
  std::lock_guard saving(trade.waiting_legs_save);
  save_trading_file(trade.waiting_legs_path, waiting_legs_text(trade.waiting_legs.copy()));
}

}  // namespace

// Ignores `misses`: two entries that differ just in their failed polls count as equal. Legs
// compare in order, price and quantity exactly.
bool operator==(const WaitingLegs& a, const WaitingLegs& b) {
  if (a.legs.size() != b.legs.size()) return false;
  for (std::size_t i = 0; i < a.legs.size(); ++i) {
    if (a.legs[i].price != b.legs[i].price || a.legs[i].qty != b.legs[i].qty) return false;
  }
  return a.venue == b.venue && a.symbol == b.symbol && a.buy == b.buy && a.entry_qty == b.entry_qty;
}

std::string waiting_legs_text(const WaitingLegsMap& waiting) {
  std::string out = "{";
  bool first = true;
  for (const auto& [id, w] : waiting) {
    if (!first) out += ',';
    first = false;
    json::append_quoted(out, id);
    out += ":{\"venue\":";
    json::append_quoted(out, w.venue);
    out += ",\"symbol\":";
    json::append_quoted(out, w.symbol);
    out += ",\"buy\":";
    out += w.buy ? "true" : "false";
    out += ",\"entry_qty\":";
    append_file_number(out, w.entry_qty);
    out += ",\"legs\":";
    append_tp_legs(out, w.legs);
    out += '}';
  }
  out += '}';
  return out;
}

Result<WaitingLegsMap> parse_waiting_legs(std::string_view text) {
  FileJsonReader in(text);
  WaitingLegsMap waiting;
  const bool read = in.object([&](std::string_view key, const char* key_at) {
    std::string id(key);
    // Checked before the entry is read, since emplace would silently keep the first of two entries
    // with one id.
    if (waiting.contains(id)) return in.duplicate(key_at, id);
    WaitingLegs w;
    if (!read_entry(in, w)) return false;
    waiting.emplace(std::move(id), std::move(w));
    return true;
  });
  if (!read || !in.finish()) return fail(in.error_message());
  return waiting;
}

WaitingLegsMap load_waiting_legs(const std::filesystem::path& path) {
  std::error_code error;
  const auto text = read_file(path, error);
  if (!text) return {};
  auto parsed = parse_waiting_legs(*text);
  if (parsed) return std::move(*parsed);
  set_aside_malformed(path, parsed.error(), "starting without waiting take-profit legs");
  return {};
}

void store_waiting_legs(TradeState& trade, const std::string& entry_id, WaitingLegs legs) {
  // Legs already stored for this entry are replaced whole.
  trade.waiting_legs.with([&](WaitingLegsMap& waiting) { waiting[entry_id] = std::move(legs); });
  save_waiting_legs(trade);
}

void drop_waiting_legs(TradeState& trade, const std::string& entry_id) {
  // An id without legs erases nothing, but the file is still rewritten.
  trade.waiting_legs.with([&](WaitingLegsMap& waiting) { waiting.erase(entry_id); });
  save_waiting_legs(trade);
}

}  // namespace ht
