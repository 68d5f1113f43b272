#pragma once

// The reading of one Binance USD-M user-data frame: the diagnostic line, the events for the
// windows, the shared trading state the frame changes (position amounts, pending brackets, early
// fills, the risk record) and the follow-up work it asks for. No request is made here; the
// account stream runs the follow-ups (account_stream.h).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trade/pending_brackets.h"

namespace ht {

struct TradeState;

// How long a counted realized profit is remembered against a second count of the same fill.
inline constexpr std::uint64_t kCountedPnlMaxAgeMs = 86'400'000;

struct FrameEvent {
  std::string name;
  std::string payload;  // JSON text
};

// What one frame leaves to do, in this order: emit `events`, start a sweep per `sweeps` symbol,
// a losing-streak check per `tilt_checks` symbol and a stop-loss placement per `arm` bracket, then
// reconcile the positions of each `reconcile` symbol one after another. For an order frame,
// `after` holds the `orderUpdate` that goes out after the follow-ups have started.
struct FrameWork {
  std::vector<FrameEvent> events;
  std::vector<std::string> sweeps;
  std::vector<std::string> tilt_checks;
  std::vector<PendingSl> arm;
  std::vector<std::string> reconcile;
  std::vector<FrameEvent> after;
};

// Handles one frame against the trade state: `testnet` accounts never touch the risk record.
// Text that is not JSON gives nothing (not even the diagnostic line).
std::optional<FrameWork> read_account_frame(std::string_view text, TradeState& trade,
                                            std::uint64_t now_ms, bool testnet);

// Removes and returns a pending stop entry ("hta-…") of the symbol and entry side whose entry has
// gone off: one the venue reported triggered, or one `gone` names (when given). Its triggered
// mark goes with it. A stop entry's bracket is armed only once the entry has triggered, never
// because some other position or fill of its side exists. Takes the pending lock itself.
std::optional<PendingSl> take_triggered_stop_entry(
    TradeState& trade, std::string_view symbol, std::string_view side,
    const std::function<bool(const std::string&)>& gone = {});

// Whether a conditional order status means the stop entry has gone off (its order placed).
bool stop_entry_triggered(std::string_view status);

}  // namespace ht
