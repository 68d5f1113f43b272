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
// up). A note of another order than `order_id` (the venue's id of this entry, 0 when its reply
// named none) is an earlier order's of the same client id: it is dropped and does not count.
bool take_early_fill(TradeState& state, const std::string& client_id, std::uint64_t order_id);

// What the write-ahead of an entry's bracket found under its id.
struct WrittenAhead {
  // The bracket of a send of the same id still in flight, which this one replaced: a failed send
  // puts it back (`drop_written_ahead`).
  std::optional<PendingSl> replaced;
  // This attempt's bracket, not stored because an earlier entry's bracket holds the id: should the
  // venue take this attempt all the same, `take_over_id` stores it.
  std::optional<PendingSl> held_back;
};

// The order path, before the entry leaves: stores the bracket under the entry's id as unconfirmed
// and in flight, sent at `sent_ms`, and saves the brackets, so that a crash at any moment of the
// send leaves the bracket on disk for the next start to resolve. A bracket an earlier entry of the
// same id bucket already holds stays untouched (while that entry rests the venue refuses this one
// as a duplicate) and this one is held back; only one still in flight is replaced.
WrittenAhead write_ahead_bracket(TradeState& state, const std::string& client_id, PendingSl bracket,
                                 std::uint64_t sent_ms);

// The order path, once the venue holds this attempt's order although an earlier entry's bracket
// kept the id: Binance takes a client id again only once its earlier order is no longer open, so
// that entry filled or ended and its bracket's wait is over. It is handed back for the caller to
// arm as a missed fill (its stop goes on unless one rests or the position is flat), and `own`
// takes the id, in flight, for the order path to settle as it settles any entry.
std::optional<PendingSl> take_over_id(TradeState& state, const std::string& client_id,
                                      PendingSl own);

// The order path, when the venue holds no order of this attempt: its bracket goes (the replaced
// one comes back) and the brackets are saved.
void drop_written_ahead(TradeState& state, const std::string& client_id,
                        std::optional<PendingSl> replaced);

// The order path, when the send's outcome could not be learned: the bracket stays unconfirmed but
// is no longer in flight, so the account stream's look-up by client id resolves it.
void leave_unresolved(TradeState& state, const std::string& client_id);

// The order path, for an entry that rests as far as it knows: the bracket is confirmed with the
// venue's id of the entry (`order_id`, 0 when the reply named none) and saved. When the account
// stream noted this order's fill meanwhile, the bracket is taken back and answered: the caller
// arms it now, as for a filled entry.
std::optional<PendingSl> confirm_resting_entry(TradeState& state, const std::string& client_id,
                                               std::uint64_t order_id);

// The order path, for an entry that filled: its bracket taken out for the caller to arm. The file
// still lists it until the caller saves after arming, so a crash in between arms it at the next
// start (which first looks for a stop already resting). None when something else removed it
// (a cancel-all while the entry was in flight).
std::optional<PendingSl> take_filled_entry(TradeState& state, const std::string& client_id);

// The account stream, on the fill of order `order_id` (the venue's id from the frame): the
// bracket stored for it, taken out so that the stream arms it; none when there is none yet, it is
// still in flight (its order path arms it) or it belongs to another order of the same client id.
// Then the fill is noted for the order path (dropping notes kEarlyFillMaxAgeMs old or older) and
// the pending map is looked at once more, so that a bracket confirmed in between is still taken
// here.
std::optional<PendingSl> take_bracket_for_fill(TradeState& state, const std::string& client_id,
                                               std::uint64_t order_id, std::uint64_t now_ms);

// The account stream, on an update of order `order_id` under `client_id` that ended it or filled
// an exit: the bracket stored under that id, taken out, when it is this order's (see same_order)
// and its entry is not being sent.
std::optional<PendingSl> take_own_bracket(TradeState& state, const std::string& client_id,
                                          std::uint64_t order_id);

}  // namespace ht
