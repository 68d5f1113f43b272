/*
 * Rounds quantities and prices to exchange steps, derives order ids by hashing, and settles small
 * questions about order replies. round_to_tick is built on format_to_step, so both share one
 * tolerance and decimal clean-up. Both id functions serialise the order through order_fields and
 * hash it with siphash; they differ in the key and in a trailing count that protective orders add.
 * That count and the process key are the only state kept between calls.
 */
#include "exchange/order_params.h"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <random>

#include "exchange/siphash.h"
#include "wire/json_write.h"

namespace ht {
namespace {

// Indexed by step_decimals, whose result is at most 10 because it prints ten decimals; the two
// limits have to change together.
constexpr std::array<double, 11> kPowersOfTen = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5,
                                                 1e6, 1e7, 1e8, 1e9, 1e10};

bool usable_step(double step) { return std::isfinite(step) && step > 0; }

// Digits after the point of `step` printed with ten decimals and its trailing zeros removed.
int step_decimals(double step) {
  char buf[400];
  const auto res = std::to_chars(buf, buf + sizeof buf, step, std::chars_format::fixed, 10);
  std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  while (!text.empty() && text.back() == '0') text.remove_suffix(1);
  // The point stops the trimming above, so a step of 10 is left as "10." with 0 decimals, and 0.05
  // as "0.05" with 2.
  const auto point = text.find('.');
  if (point == std::string_view::npos) return 0;
  return static_cast<int>(text.size() - point - 1);
}

// Lowest byte first whatever the host's byte order, so equal fields hash alike on every machine.
void append_word(std::string& out, std::uint64_t word) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((word >> (8 * i)) & 0xFF);
}

std::uint64_t bits_of(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// The leading 1 or 0 keeps an absent price apart from a price of 0.
void append_optional(std::string& out, std::optional<double> value) {
  append_word(out, value ? 1 : 0);
  if (value) append_word(out, bits_of(*value));
}

// The order's fields and its two-second time bucket, as the hash of its id reads them.
std::string order_fields(std::string_view symbol, std::string_view side, std::string_view tag,
                         std::optional<double> price, std::optional<double> trigger, double qty,
                         std::uint64_t now_ms) {
  std::string bytes;
  // Three separators and up to seven words: two for each optional, the quantity, the bucket, and
  // the count that protective_order_id appends.
  bytes.reserve(symbol.size() + side.size() + tag.size() + 3 + 7 * 8);
  for (const auto text : {symbol, side, tag}) {
    bytes += text;
    // Without a separator "AB", "C" would hash like "A", "BC"; the byte 0xFF does not occur in
    // UTF-8 text.
    bytes += '\xFF';
  }
  append_optional(bytes, price);
  append_optional(bytes, trigger);
  append_word(bytes, bits_of(qty));
  // Integer division: 2000 to 3999 share bucket 1 and 4000 begins bucket 2, so sends one
  // millisecond apart can still fall into different buckets.
  append_word(bytes, now_ms / 2000);
  return bytes;
}

// Drawn once per process: a restart within one time bucket counts its protective orders from
// zero again, and must still not meet the ids the earlier run left resting.
std::uint64_t process_key() {
  static const std::uint64_t key = [] {
    std::random_device source;
    return (static_cast<std::uint64_t>(source()) << 32) ^ source();
  }();
  return key;
}

}  // namespace

double format_to_step(double value, double step) {
  if (!usable_step(step)) return value;
  const double r = value / step;
  // The tolerance follows the size of the quotient, held between 1e-9 and 1e-6. For 1.27 at step
  // 0.05 the quotient is 25.4, which floors to 25 steps and comes out as 1.25.
  const double eps = std::min(1e-6, std::max(1e-9, std::abs(r) * 1e-9));
  const double n = std::floor(r + eps);
  const double scale = kPowersOfTen[static_cast<std::size_t>(step_decimals(step))];
  // std::round takes halves away from zero.
  return std::round(step * n * scale) / scale;
}

double round_to_tick(double price, double tick) {
  if (!usable_step(tick)) return price;
  const double down = format_to_step(price, tick);
  // For 10.26 at tick 0.5 the candidates are 10 and 10.5, and 10.5 is nearer. The upper one goes
  // through format_to_step again to shed noise such as 0.2 + 0.1 = 0.30000000000000004.
  const double up = down + tick;
  if (std::abs(price - up) < std::abs(price - down)) return format_to_step(up, tick);
  return down;
}

std::string client_order_id(std::string_view symbol, std::string_view side, std::string_view tag,
                            std::optional<double> price, std::optional<double> trigger, double qty,
                            std::uint64_t now_ms) {
  return fmt::format(
      "ht-{:x}", siphash(0, 0, order_fields(symbol, side, tag, price, trigger, qty, now_ms), 1, 3));
}

std::string protective_order_id(std::string_view symbol, std::string_view side,
                                std::string_view tag, double trigger, double qty,
                                std::uint64_t now_ms) {
  static std::atomic<std::uint64_t> placed{0};
  std::string bytes = order_fields(symbol, side, tag, std::nullopt, trigger, qty, now_ms);
  // Relaxed order is enough: only the uniqueness of each number matters, and no other data is
  // handed over with it.
  append_word(bytes, placed.fetch_add(1, std::memory_order_relaxed));
  return fmt::format("ht-{:x}", siphash(process_key(), 0, bytes, 1, 3));
}

std::string algo_client_id(std::string_view id) {
  std::string out(id);
  if (const auto at = out.find("ht-"); at != std::string::npos) out.replace(at, 3, "hta-");
  return out;
}

std::optional<std::string> tp_rejection_note(std::string_view subject,
                                             const std::vector<std::string>& rejections) {
  if (rejections.empty()) return std::nullopt;
  return fmt::format(
      "{}: {} take-profit order(s) were rejected by Binance and are NOT resting \xE2\x80\x94 {}",
      subject, rejections.size(), fmt::join(rejections, "; "));
}

bool found_order_is_this_attempt(bool live_or_filled, std::optional<std::int64_t> created_ms,
                                 std::int64_t attempt_ms) {
  // An order without a creation time does not count; one created in the very millisecond of the
  // attempt does.
  return live_or_filled && created_ms && *created_ms >= attempt_ms;
}

bool binance_order_live_or_filled(std::string_view status) {
  return status == "NEW" || status == "PARTIALLY_FILLED" || status == "FILLED";
}

bool binance_algo_live_or_filled(std::string_view status) {
  return status == "NEW" || status == "TRIGGERING" || status == "TRIGGERED" || status == "FINISHED";
}

std::uint64_t now_ms(const Clock& clock) { return static_cast<std::uint64_t>(clock.wall_ms()); }

void write_json(json::Writer& w, const PlaceOrderResult& result) {
  w.begin_object();
  json::field(w, "orderId", result.order_id);
  json::field(w, "slStatus", result.sl_status);
  json::field(w, "avgPrice", result.avg_price);
  json::field(w, "signMs", result.sign_ms);
  json::field(w, "restMs", result.rest_ms);
  w.end_object();
}

}  // namespace ht
