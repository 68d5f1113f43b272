/*
 * Turns the map of waiting brackets into one JSON object keyed by client id and back again.
 * Loading reads the file, parses it strictly and falls back to an empty map, while saving copies
 * the shared map, renders the copy and replaces the file whole. The writer leaves out fields that
 * hold their resting value, so the reader requires only the symbol, side, tick and step. The
 * `in_flight` and `revision` members exist in memory only and are never written.
 */
#include "trade/pending_brackets.h"

#include <fmt/format.h>

#include "app/durable_file.h"
#include "trade/file_json.h"
#include "trade/trade_state.h"
#include "wire/json_write.h"

namespace ht {
namespace {

// An absent value is written as null, which read_bracket turns back into an absent one.
void append_optional_number(std::string& out, const std::optional<double>& value) {
  if (value) {
    append_file_number(out, *value);
  } else {
    out += "null";
  }
}

// {"price","qty"} with both required, or the older [price, qty] pair.
bool read_leg(FileJsonReader& in, TpLegInput& leg) {
  in.skip_blanks();
  if (!in.at_end() && in.peek() == '[') {
    // Counts the elements so that both wrong lengths fail: [1,2,3] stops at its third element,
    // while [1] and [] end the array normally and are caught by the check after it.
    std::size_t count = 0;
    const bool read = in.array([&] {
      ++count;
      if (count == 1) return in.f64(leg.price);
      if (count == 2) return in.f64(leg.qty);
      return in.error(fmt::format("invalid length {}, expected a tuple of size 2", count));
    });
    if (!read) return false;
    if (count != 2)
      return in.error(fmt::format("invalid length {}, expected a tuple of size 2", count));
    return true;
  }
  static constexpr std::string_view kKeys[] = {"price", "qty"};
  unsigned seen = 0;
  // The 4 is the nesting of a leg's values: document, bracket, leg list, leg.
  return in.fields(kKeys, seen, 4, [&](std::size_t field) {
    return in.f64(field == 0 ? leg.price : leg.qty);
  }) && in.require(kKeys, seen, {0, 1});
}

bool read_bracket(FileJsonReader& in, PendingSl& bracket) {
  // The enumerators must stay in the order of kKeys, since fields() hands over the index of the
  // matching key. A new key goes into both at the same place.
  enum Key { kSymbol, kSide, kSl, kLegs, kTick, kStep, kUnconfirmed, kSentMs, kOrderId };
  static constexpr std::string_view kKeys[] = {"symbol",      "entry_side", "sl_price",
                                               "tp_legs",     "price_tick", "qty_step",
                                               "unconfirmed", "sent_ms",    "order_id"};
  unsigned seen = 0;
  return in.fields(kKeys, seen, 2, [&](std::size_t field) {
    switch (field) {
      case kSymbol:
        return in.text(bracket.symbol);
      case kSide:
        return in.text(bracket.entry_side);
      case kSl:
        // Null leaves the optional empty. Otherwise it is filled first, to give the number a place
        // to be read into.
        if (in.null_here()) return true;
        bracket.sl_price.emplace();
        return in.f64(*bracket.sl_price);
      case kLegs:
        if (in.null_here()) return true;
        bracket.tp_legs.emplace();
        return in.array([&] {
          // The leg is appended before it is read and filled in place; if reading fails, the
          // parser discards the whole bracket.
          bracket.tp_legs->emplace_back();
          return read_leg(in, bracket.tp_legs->back());
        });
      case kTick:
        return in.f64(bracket.price_tick);
      case kStep:
        return in.f64(bracket.qty_step);
      case kUnconfirmed:
        return in.boolean(bracket.unconfirmed);
      case kSentMs:
        return in.u64(bracket.sent_ms);
      // Stands for kOrderId, the one key without a case of its own.
      default:
        return in.u64(bracket.order_id);
    }
  }) && in.require(kKeys, seen, {kSymbol, kSide, kTick, kStep});
}

}  // namespace

// Compares the members that the file can hold, so brackets differing only in `in_flight` or
// `revision` are equal. Prices and quantities must match exactly, without a tolerance.
bool operator==(const PendingSl& a, const PendingSl& b) {
  const auto same_legs = [](const auto& x, const auto& y) {
    if (x.has_value() != y.has_value()) return false;
    if (!x) return true;
    if (x->size() != y->size()) return false;
    for (std::size_t i = 0; i < x->size(); ++i) {
      if ((*x)[i].price != (*y)[i].price || (*x)[i].qty != (*y)[i].qty) return false;
    }
    return true;
  };
  return a.symbol == b.symbol && a.entry_side == b.entry_side && a.sl_price == b.sl_price &&
         same_legs(a.tp_legs, b.tp_legs) && a.price_tick == b.price_tick &&
         a.qty_step == b.qty_step && a.unconfirmed == b.unconfirmed && a.sent_ms == b.sent_ms &&
         a.order_id == b.order_id;
}

std::string pending_brackets_text(const PendingMap& brackets) {
  std::string out = "{";
  bool first = true;
  for (const auto& [id, bracket] : brackets) {
    if (!first) out += ',';
    first = false;
    json::append_quoted(out, id);
    out += ":{\"symbol\":";
    json::append_quoted(out, bracket.symbol);
    out += ",\"entry_side\":";
    json::append_quoted(out, bracket.entry_side);
    out += ",\"sl_price\":";
    append_optional_number(out, bracket.sl_price);
    out += ",\"tp_legs\":";
    if (bracket.tp_legs) {
      append_tp_legs(out, *bracket.tp_legs);
    } else {
      out += "null";
    }
    out += ",\"price_tick\":";
    append_file_number(out, bracket.price_tick);
    out += ",\"qty_step\":";
    append_file_number(out, bracket.qty_step);
    // The send time matters only while the entry is unconfirmed, so a confirmed bracket carries
    // neither field.
    if (bracket.unconfirmed) {
      out += ",\"unconfirmed\":true,\"sent_ms\":";
      out += std::to_string(bracket.sent_ms);
    }
    // 0 means that no venue id is known, and the key is then left out.
    if (bracket.order_id != 0) {
      out += ",\"order_id\":";
      out += std::to_string(bracket.order_id);
    }
    out += '}';
  }
  out += '}';
  return out;
}

Result<PendingMap> parse_pending_brackets(std::string_view text) {
  FileJsonReader in(text);
  PendingMap brackets;
  const bool read = in.object([&](std::string_view key, const char* key_at) {
    std::string id(key);
    // A repeated id fails the whole document, so neither of its two brackets silently wins.
    if (brackets.contains(id)) return in.duplicate(key_at, id);
    PendingSl bracket;
    if (!read_bracket(in, bracket)) return false;
    brackets.emplace(std::move(id), std::move(bracket));
    return true;
  });
  if (!read || !in.finish()) return fail(in.error_message());
  return brackets;
}

PendingMap load_pending_brackets(const std::filesystem::path& path) {
  std::error_code error;
  const auto text = read_file(path, error);
  // No text, as on a first start, gives an empty map without a warning; only text that fails to
  // parse is set aside.
  if (!text) return {};
  auto parsed = parse_pending_brackets(*text);
  if (parsed) return std::move(*parsed);
  set_aside_malformed(path, parsed.error(), "starting without pending brackets");
  return {};
}

void save_pending_brackets(TradeState& state) {
  // Held across both the copy and the write. Otherwise two saves could overlap and the one with
  // the older copy could write last, undoing the newer state on disk.
  std::lock_guard saving(state.pending_save);
  save_trading_file(state.pending_path, pending_brackets_text(state.pending.copy()));
}

}  // namespace ht
