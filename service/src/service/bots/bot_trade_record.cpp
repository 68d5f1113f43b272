/*
 * Turns a paper trade into JSON text and back, and derives its close code and dollar result. The
 * writer stores an absent optional as null; the reader takes null or a value of the wrong type as
 * absent, and gives up on the whole record when a field it cannot do without is missing. Both
 * functions spell out the same keys, so a key renamed in one must be renamed in the other. The
 * written "status" is not read back: whether a trade is closed rests on "closeTs".
 */
#include "service/bots/bot_trade_record.h"

#include <algorithm>
#include <boost/json.hpp>
#include <cmath>

namespace ht::service {
namespace json = boost::json;

std::string trade_record(const PaperTrade& t) {
  json::array targets;
  for (const auto& tp : t.targets) {
    targets.push_back(json::object{{"price", tp.price},
                                   {"weight", tp.weight},
                                   {"hitTs", tp.hit_ts ? json::value(*tp.hit_ts) : nullptr}});
  }
  json::array path;
  for (const auto& p : t.sl_path) path.push_back(json::object{{"ts", p.ts}, {"price", p.price}});
  return json::serialize(json::object{{"id", t.id},
                                      {"orderId", t.order},
                                      {"side", t.long_side ? "LONG" : "SHORT"},
                                      {"entry", t.entry},
                                      {"sl", t.sl},
                                      {"qty", t.qty},
                                      {"exit", t.exit ? json::value(*t.exit) : nullptr},
                                      {"pnlR", t.pnl_r},
                                      {"status", t.close_ts ? "CLOSED" : "OPEN"},
                                      {"openTs", t.open_ts},
                                      {"closeTs", t.close_ts ? json::value(*t.close_ts) : nullptr},
                                      {"closeReason", t.close_reason},
                                      {"targets", std::move(targets)},
                                      {"slPath", std::move(path)}});
}

std::optional<PaperTrade> trade_from_record(const std::string& text) {
  boost::system::error_code ec;
  const auto parsed = json::parse(text, ec);
  if (ec || !parsed.is_object()) return std::nullopt;
  const auto& o = parsed.as_object();
  const auto number = [](const json::value* v) -> std::optional<double> {
    if (!v || !v->is_number()) return std::nullopt;
    return v->to_number<double>();
  };
  const auto integer = [](const json::value* v) -> std::optional<std::int64_t> {
    if (!v || !v->is_number()) return std::nullopt;
    boost::system::error_code bad;
    // The error-code form yields nothing, instead of throwing, for a number that is not exactly an
    // int64, such as 1.5.
    const auto n = v->to_number<std::int64_t>(bad);
    if (bad) return std::nullopt;
    return n;
  };
  PaperTrade t;
  const auto id = integer(o.if_contains("id"));
  const auto entry = number(o.if_contains("entry"));
  const auto sl = number(o.if_contains("sl"));
  const auto qty = number(o.if_contains("qty"));
  const auto open_ts = integer(o.if_contains("openTs"));
  const auto* targets = o.if_contains("targets");
  const auto* path = o.if_contains("slPath");
  if (!id || !entry || !sl || !qty || !open_ts || !targets || !targets->is_array() || !path ||
      !path->is_array()) {
    return std::nullopt;
  }
  t.id = static_cast<int>(*id);
  // Without a usable "orderId" the trade's own id stands in for it.
  t.order = static_cast<int>(integer(o.if_contains("orderId")).value_or(*id));
  // A missing side, or anything but "LONG", reads as a short.
  t.long_side = o.if_contains("side") && *o.if_contains("side") == "LONG";
  t.entry = *entry;
  t.sl = *sl;
  t.qty = *qty;
  t.open_ts = *open_ts;
  t.close_ts = integer(o.if_contains("closeTs"));
  t.exit = number(o.if_contains("exit"));
  t.pnl_r = number(o.if_contains("pnlR")).value_or(0);
  if (const auto* reason = o.if_contains("closeReason"); reason && reason->is_string()) {
    t.close_reason = std::string(reason->as_string());
  }
  // The share still open: what the hit targets (their shares are kept normalised) left.
  t.open_share = t.close_ts ? 0 : 1;
  for (const auto& v : targets->as_array()) {
    const auto* leg = v.if_object();
    if (!leg) return std::nullopt;
    const auto price = number(leg->if_contains("price"));
    const auto weight = number(leg->if_contains("weight"));
    if (!price || !weight) return std::nullopt;
    const auto hit = integer(leg->if_contains("hitTs"));
    t.targets.push_back({*price, *weight, hit});
    // With weights 0.5, 0.3 and 0.2 and the first target hit, 1 - 0.5 leaves 0.5 open. A closed
    // trade stays at 0.
    if (hit && !t.close_ts) t.open_share -= *weight;
  }
  // Rounding in the subtractions may end just below zero.
  t.open_share = std::max(t.open_share, 0.0);
  for (const auto& v : path->as_array()) {
    const auto* point = v.if_object();
    if (!point) return std::nullopt;
    const auto ts = integer(point->if_contains("ts"));
    const auto price = number(point->if_contains("price"));
    if (!ts || !price) return std::nullopt;
    t.sl_path.push_back({*ts, *price});
  }
  // A trade needs at least one point of its stop's path, so an empty path makes the record
  // unreadable.
  if (t.sl_path.empty()) return std::nullopt;
  return t;
}

// Goes by the reason alone: an empty or unknown one gives "CLOSE", whether or not the trade has
// closed.
std::string close_code(const PaperTrade& t) {
  if (t.close_reason == "stop") return "SL";
  if (t.close_reason == "targets") return "TP";
  return "CLOSE";
}

// The distance is taken without sign, so a short, whose stop lies above the entry, keeps the sign
// of its R. For 2 R, entry 100, stop 95 and quantity 3: 2 * 5 * 3 = 30.
double trade_pnl_usd(const PaperTrade& t) { return t.pnl_r * std::fabs(t.entry - t.sl) * t.qty; }

}  // namespace ht::service
