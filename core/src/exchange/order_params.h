#pragma once

// The small pure operations every order path shares: quantities to the lot step, prices to the
// tick, the deterministic client order id, the id form of the program's own conditional stop
// entries, the note on refused take-profit legs, the reply record of an order, and the wall
// clock in milliseconds. None of them touches the network or takes a lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/clock.h"
#include "wire/inputs.h"  // TpLegInput: one take-profit leg, decoded by the command boundary

namespace ht {

namespace json {
class Writer;
}

// `value` floored to a whole multiple of `step`, cut to the step's own decimals (at most ten).
// A small tolerance keeps floating-point noise from losing a step (0.3 / 0.1 is 2.9999999999999996
// and still gives 0.3). A step that is not a finite number above zero leaves the value unchanged.
double format_to_step(double value, double step);

// `price` to the nearest multiple of `tick`, an exact tie going down. A tick that is not a finite
// number above zero leaves the price unchanged.
double round_to_tick(double price, double tick);

// "ht-" and the lower-case hexadecimal digits, without leading zeros, of SipHash-1-3 with zero
// keys over the order's fields and its two-second time bucket: the same order sent twice within
// one bucket carries the same id, so the exchange refuses the second as a duplicate.
std::string client_order_id(std::string_view symbol, std::string_view side, std::string_view tag,
                            std::optional<double> price, std::optional<double> trigger, double qty,
                            std::uint64_t now_ms);

// The id of one protective order (a stop-loss or take-profit leg): like client_order_id, with the
// count of protective ids this process made so far and a key drawn once per process in the hash.
// No two protective orders share an id, so a leg placed again while its predecessor still rests,
// or the same bracket armed for two entries of one bucket, is never refused by the exchange as a
// duplicate of an open order. A send tried once more reuses its parameters, and so its id.
std::string protective_order_id(std::string_view symbol, std::string_view side,
                                std::string_view tag, double trigger, double qty,
                                std::uint64_t now_ms);

// The id of the program's own conditional stop entries: the first "ht-" replaced by "hta-", which
// is how the order-management side tells them from protective legs.
std::string algo_client_id(std::string_view id);

// "<subject>: <n> take-profit order(s) were rejected by Binance and are NOT resting — <texts>",
// or nothing when no leg was refused.
std::optional<std::string> tp_rejection_note(std::string_view subject,
                                             const std::vector<std::string>& rejections);

// Whether an order found by its client id once its send failed is the order this attempt sent.
// Identical orders within one two-second bucket share their id, so the look-up may find an
// earlier one: only an order that is live or filled and was created no earlier than the attempt
// (both times on the venue's clock) counts; anything else means the send failed.
bool found_order_is_this_attempt(bool live_or_filled, std::optional<std::int64_t> created_ms,
                                 std::int64_t attempt_ms);

// Live or filled, in Binance's words: a plain order (NEW, PARTIALLY_FILLED, FILLED), and a
// conditional order (NEW, or TRIGGERING, TRIGGERED, FINISHED once it went off).
bool binance_order_live_or_filled(std::string_view status);
bool binance_algo_live_or_filled(std::string_view status);

// Whole milliseconds since the Unix epoch on the given clock.
std::uint64_t now_ms(const Clock& clock = system_clock());

// What became of an entry's stop-loss protection (`PlaceOrderResult::sl_status`).
namespace sl_status {
inline constexpr std::string_view none = "none";
inline constexpr std::string_view pending_fill = "pending_fill";
inline constexpr std::string_view placed = "placed";
inline constexpr std::string_view failed_position_flattened = "failed_position_flattened";
}  // namespace sl_status

// The reply of `place_order`.
struct PlaceOrderResult {
  std::string order_id;  // the entry's client order id as the reply names it; "hta-…" for a stop
  std::string sl_status;
  double avg_price = 0;           // 0 when the entry has not filled
  std::optional<double> sign_ms;  // none for a stop entry, a looked-up entry and other venues
  std::optional<double> rest_ms;
};

// {"orderId","slStatus","avgPrice","signMs","restMs"} in that order; absent and non-finite
// numbers as null.
void write_json(json::Writer& w, const PlaceOrderResult& result);

}  // namespace ht
