#pragma once

// The further take-profit legs of OKX, Bybit and Bitget entries that rest unfilled, and their file
// waiting_legs.json. Those venues refuse a reduce-only order while there is no position for it to
// reduce, so the legs of a resting limit entry stay with the terminal until a position poll finds
// the entry filled (send_waiting_legs in venue_entry.h). The file is rewritten whole after every
// change, so that a quit while the entry rests does not lose the trader's targets.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "wire/inputs.h"

namespace ht {

struct TradeState;

struct WaitingLegs {
  std::string venue;  // "okx", "bybit" or "bitget"
  std::string symbol;
  bool buy = false;              // the entry's side
  double entry_qty = 0;          // what the entry asked for, in base units, as it was sent
  std::vector<TpLegInput> legs;  // the bracket's list; the first travels attached to the entry
  // Polls that could not settle the legs (the entry unreadable, or filled while the position read
  // does not show it); never written. Past a few the legs are dropped with a line on standard
  // error: an entry the venue no longer knows would otherwise keep them for ever.
  int misses = 0;
};

bool operator==(const WaitingLegs& a, const WaitingLegs& b);

// The entry's client order id ("ht-…", as this program made it) to its legs.
using WaitingLegsMap = std::map<std::string, WaitingLegs>;

// Compact JSON: one member per entry with "venue", "symbol", "buy", "entry_qty" and "legs" as
// {"price","qty"} objects.
std::string waiting_legs_text(const WaitingLegsMap& waiting);

// The strict reading: a missing key, a key given twice, a value of the wrong type or trailing
// bytes make the whole file malformed; unknown keys are ignored.
Result<WaitingLegsMap> parse_waiting_legs(std::string_view text);

// The legs stored at `path`. Missing or unreadable: none. Malformed: none, and the file is moved
// aside to "<name>.bad" with one warning, so that its legs can still be read by hand.
WaitingLegsMap load_waiting_legs(const std::filesystem::path& path);

// Each saves the file before it returns (through a temporary sibling and a rename, mode 0600).
void store_waiting_legs(TradeState& trade, const std::string& entry_id, WaitingLegs legs);
void drop_waiting_legs(TradeState& trade, const std::string& entry_id);

}  // namespace ht
