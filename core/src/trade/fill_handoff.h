#pragma once

// The hand-off of an entry's bracket between the order path and the account stream. The fill
// frame and the order's own reply may come in either order, so each side, after it has looked at
// the other side's map, writes its own and looks again: whoever takes the bracket out of the
// pending map arms it, and since taking is one step under the pending lock, the bracket of an
// entry is armed exactly once however the two interleave.

#include <cstdint>
#include <optional>
#include <string>

#include "trade/pending_brackets.h"

namespace ht {

struct TradeState;

// How long the account stream keeps a fill that found no bracket.
inline constexpr std::uint64_t kEarlyFillMaxAgeMs = 60'000;

// The order path: whether the account stream has already seen the entry fill (the note is used
// up).
bool take_early_fill(TradeState& state, const std::string& client_id);

// The order path, for an entry that has not filled as far as it knows: stores the bracket under
// the entry's id and saves the brackets. When the account stream noted the fill meanwhile, the
// bracket is taken back and true is answered: the caller arms it now, as for a filled entry.
bool store_pending_bracket(TradeState& state, const std::string& client_id, PendingSl bracket);

// The account stream, on an entry's fill: the bracket stored for it, taken out so that the
// stream arms it; none when there is none yet, in which case the fill is noted for the order path
// (dropping notes kEarlyFillMaxAgeMs old or older) and the pending map is looked at once more, so
// that a bracket stored in between is still taken here.
std::optional<PendingSl> take_bracket_for_fill(TradeState& state, const std::string& client_id,
                                               std::uint64_t now_ms);

}  // namespace ht
