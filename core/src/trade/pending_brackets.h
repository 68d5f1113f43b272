#pragma once

// Brackets waiting for their Binance USD-M entry to fill, and their file pending_brackets.json,
// rewritten whole after every change so that a restart between an entry and its fill does not
// leave the position without its stop loss.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "wire/inputs.h"

namespace ht {

struct TradeState;

// The protection of one unfilled entry, placed for the position once the entry fills.
struct PendingSl {
  std::string symbol;
  std::string entry_side;  // "BUY" or "SELL"
  std::optional<double> sl_price;
  std::optional<std::vector<TpLegInput>> tp_legs;
  double price_tick = 0;
  double qty_step = 0;
  // Written before its entry leaves, so that a crash between the send and the reply cannot lose
  // it: unconfirmed until the venue's answer (or a later look-up by the entry's client id) shows
  // the entry live or filled. `sent_ms` is the attempt's wall time: an order found under the same
  // id but created before it is an earlier order of the same two-second id bucket, not this one.
  // Files written before this flag existed hold confirmed brackets only, and read so.
  bool unconfirmed = false;
  std::uint64_t sent_ms = 0;
  // The venue's id of the entry (orderId, or algoId for a stop entry) once its reply or a look-up
  // showed it; 0 while unknown. A client id names every order of its two-second bucket, so a late
  // stream event of an earlier order under the same id would otherwise take this entry's bracket.
  std::uint64_t order_id = 0;
  // This process is sending the entry right now (never written): the order path settles the
  // bracket from the reply, and nobody else may take or resolve it meanwhile.
  bool in_flight = false;
  // Which write under its id this is (never written, not compared): a look-up's verdict is applied
  // only to the bracket it was made for, not to a later entry's that took the id meanwhile.
  std::uint64_t revision = 0;
};

bool operator==(const PendingSl& a, const PendingSl& b);

// Whether two venue order ids may name the same order: equal, or one of them unknown (0). A bracket
// whose entry's id is not known yet (sent, or read from a file written before the id was kept)
// is matched by its client id alone, as it always was.
inline bool same_order(std::uint64_t a, std::uint64_t b) { return a == 0 || b == 0 || a == b; }

// Client order id of the entry ("hta-…" for a stop entry, "ht-…" otherwise) to its bracket.
using PendingMap = std::map<std::string, PendingSl>;

// Compact JSON: one member per bracket, the six keys in order, absent values as null, legs as
// {"price","qty"} objects; an unconfirmed bracket adds "unconfirmed":true and "sent_ms" after
// them, and one whose venue order id is known adds "order_id" last, which a reader that knows only
// the six keys skips.
std::string pending_brackets_text(const PendingMap& brackets);

// The strict reading: a required key missing, a key given twice, a value of the wrong type or
// trailing bytes make the whole file malformed. Unknown keys are ignored; a leg may also be a
// two-element array [price, qty].
Result<PendingMap> parse_pending_brackets(std::string_view text);

// The brackets stored at `path`. Missing or unreadable: none. Malformed: none, and the file is
// moved aside to "<name>.bad" with one warning, so that the brackets it held can still be read by
// hand instead of being overwritten by the next save.
PendingMap load_pending_brackets(const std::filesystem::path& path);

// Writes the trade state's current brackets to its pending path through pending_brackets.tmp.
// The caller must not hold the pending lock. Saves are serialised by their own lock around copy,
// write and rename, so a later save is never overtaken by an earlier one. A failure is dropped:
// the brackets in memory stay authoritative and the next save writes them whole. A missing data
// folder is created first, as the risk file's save does.
void save_pending_brackets(TradeState& state);

}  // namespace ht
