/*
 * Answers the built-ins a script calls, by name, from held bars, the last print and a PaperBroker.
 * A call is tried as a period indicator, then as a market figure, then as a structural one, and
 * last as a setting, an account question or an order; a helper that does not know the name answers
 * an empty optional, which passes the call on, while an error ends it. The bars and the clock
 * `now_ms_` must be set before figures are asked for. Logs and fills gather in the host until they
 * are taken.
 */
#include "service/bots/bot_paper_host.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include "service/bots/bot_structures.h"

namespace ht::service {
namespace {

using Indicator = std::optional<double> (*)(const std::vector<Bar>&, int);

// Every function here takes the bars and a period, so one lookup in `call` serves them all; a
// figure with other arguments belongs in `market_figure`. ChangePct and ROC are two names for the
// same function.
const std::map<std::string_view, Indicator>& indicators() {
  static const std::map<std::string_view, Indicator> table = {{"EMA", ema},
                                                              {"SMA", sma},
                                                              {"RSI", rsi},
                                                              {"ATRPct", atr_pct},
                                                              {"RelVolume", rel_volume},
                                                              {"ChangePct", change_pct},
                                                              {"ROC", change_pct},
                                                              {"ADX", adx},
                                                              {"BBWidthPct", bb_width_pct}};
  return table;
}

// The bar's time is not part of the record.
Value bar_value(const Bar& b) {
  return Value::record({{"open", Value::of(b.open)},
                        {"high", Value::of(b.high)},
                        {"low", Value::of(b.low)},
                        {"close", Value::of(b.close)},
                        {"volume", Value::of(b.volume)}});
}

// With no precision given, fmt writes the shortest decimal that reads back as the same number, so
// 0.1 is logged as 0.1.
std::string number_shown(double v) { return fmt::format("{}", v); }

// A level's strength: its touches weighed by its timeframe's rank (a weekly level of three
// touches outweighs a five-minute one of five).
double level_score(const SelectedLevel& l) {
  // Three touches on a timeframe of rank 4 would score 12 and beat five touches on one of rank 1.
  // A timeframe missing from the list scores 0.
  for (const auto& t : level_timeframes())
    if (t.tf == l.tf) return static_cast<double>(l.level.touches * t.rank);
  return 0;
}

// A selected level as the script's Level; all zero with the timeframe NONE when there is none.
Value level_value(const SelectedLevel* l) {
  // Both records carry the same fields, so a script can read any of them without asking first
  // whether a level was found.
  if (!l) {
    return Value::record({{"price", Value::of(0)},
                          {"tf", Value::constant("NONE")},
                          {"touches", Value::of(0)},
                          {"mirror", Value::flag(false)},
                          {"score", Value::of(0)},
                          {"wick", Value::of(0)}});
  }
  return Value::record({{"price", Value::of(l->level.price)},
                        {"tf", Value::constant(l->tf)},
                        {"touches", Value::of(l->level.touches)},
                        {"mirror", Value::flag(l->mirror())},
                        {"score", Value::of(level_score(*l))},
                        {"wick", Value::of(l->level.wick)}});
}

// True for ASK, the side above the price, and false for BID; a number or any other word is an
// error that names the built-in.
Result<bool> ask_side(const Value& side, std::string_view name) {
  if (side.kind == Value::Kind::Enum && (side.word == "BID" || side.word == "ASK")) {
    return side.word == "ASK";
  }
  return fail(fmt::format("{}: the side is BID or ASK", name));
}

// True for LONG, false for SHORT; anything else is refused rather than taken as a short.
Result<bool> long_side(const Value& side) {
  if (side.kind == Value::Kind::Enum && (side.word == "LONG" || side.word == "SHORT")) {
    return side.word == "LONG";
  }
  return fail("the side is LONG or SHORT");
}

// The plain orders: the side and kind by name, the price (for limits and stops), the stop and
// the size in the built-in's argument order.
struct PlainOrder {
  std::string_view name;
  bool long_side;
  EntryKind kind;
};
// The table drives `entry_order`: a row is all it takes to map a name to its side and kind.
constexpr PlainOrder kPlainOrders[] = {
    {"BuyMarket", true, EntryKind::Market}, {"SellMarket", false, EntryKind::Market},
    {"BuyLimit", true, EntryKind::Limit},   {"SellLimit", false, EntryKind::Limit},
    {"BuyStop", true, EntryKind::Stop},     {"SellStop", false, EntryKind::Stop},
};

}  // namespace

// An entry order built-in as the broker's order; nothing for any other name.
Result<std::optional<ManagedEntry>> PaperHost::entry_order(std::string_view name,
                                                           const std::vector<Value>& args) const {
  for (const auto& plain : kPlainOrders) {
    if (plain.name != name) continue;
    ManagedEntry order;
    order.long_side = plain.long_side;
    order.kind = plain.kind;
    order.plain = true;
    // Where the stop sits: a market order is called as (stop, size), the others as (price, stop,
    // size). So BuyMarket(95, 2) reads its stop at 0 and its size at 1, and BuyLimit(100, 95, 2)
    // at 1 and 2. A missing argument makes `at` throw instead of reading past the end.
    const std::size_t at = plain.kind == EntryKind::Market ? 0 : 1;
    // With no print and no bars `price()` is 0, which the paper broker refuses as an entry.
    order.entry = plain.kind == EntryKind::Market ? price() : args.at(0).number;
    order.sl = args.at(at).number;
    order.qty = args.at(at + 1).number;
    return std::optional{order};
  }
  // An empty optional is a success that means "not an entry order"; `call` then goes on to the
  // remaining names.
  if (name != "OpenManaged" && name != "OpenManagedAt" && name != "OpenManagedR") {
    return std::optional<ManagedEntry>{};
  }
  ManagedEntry order;
  const auto side = long_side(args.at(0));
  if (!side) return fail(side.error());
  order.long_side = *side;
  // The three managed forms share their first four arguments: side, entry, stop and size.
  order.entry = args.at(1).number;
  order.sl = args.at(2).number;
  order.qty = args.at(3).number;
  order.kind = EntryKind::Market;
  if (name == "OpenManagedAt") {
    // The number is cut to a whole one, so 2.9 counts as 2. The range check has to come before the
    // cast to EntryKind, whose values are these same 1 to 3.
    const int kind = static_cast<int>(args.at(4).number);
    if (kind < 1 || kind > 3) return fail("the entry kind is 1 (limit), 2 (market) or 3 (stop)");
    order.kind = static_cast<EntryKind>(kind);
  }
  if (name == "OpenManagedR") {
    // Own targets rest as a limit entry, as the rules editor offers them; arguments come as
    // (R, share) pairs.
    order.kind = EntryKind::Limit;
    double shares = 0;
    // Three pairs, at arguments 4 and 5, 6 and 7, 8 and 9. The shares need not sum to 1, since the
    // broker divides each by their total; that is why a total of zero is refused below.
    for (std::size_t k = 4; k + 1 < 10; k += 2) {
      const TargetLeg leg{args.at(k).number, args.at(k + 1).number};
      if (!(leg.r > 0) || !(leg.weight >= 0)) {
        return fail("OpenManagedR: each target needs an R above 0 and a share of at least 0");
      }
      shares += leg.weight;
      order.targets.push_back(leg);
    }
    if (!(shares > 0)) return fail("OpenManagedR: the targets' shares cannot all be zero");
  }
  return std::optional{order};
}

// Places an entry; a market one fills at once and is told to the pages as a fill. Answers the
// order's id.
Result<Value> PaperHost::place(const ManagedEntry& order) {
  // Only new entries are held back by a pause: cancelling, moving the stop and closing the
  // position do not pass here.
  if (paused_) return fail("new entries are paused: " + *paused_);
  if (auto placed = broker_.place(order, now_ms_); !placed) return fail(placed.error());
  if (order.kind == EntryKind::Market) {
    // The broker drops the fill it makes inside `place`, so without this line a market entry would
    // never reach `take_fills`.
    fills_.push_back({order.long_side, order.entry, order.qty, true, broker_.last_order()});
  }
  return Value::of(broker_.last_order());
}

// The market figures beside the period indicators: nothing for any other name.
Result<std::optional<Value>> PaperHost::market_figure(std::string_view name,
                                                      const std::vector<Value>& args) const {
  // A timeframe with no bars counts as missing. The pointer leads into `bars_` and holds only
  // until `set_market` replaces them.
  const auto need = [&](std::string_view tf) -> Result<const std::vector<Bar>*> {
    const auto it = bars_.find(tf);
    if (it == bars_.end() || it->second.empty()) return fail(fmt::format("no {} bars yet", tf));
    return &it->second;
  };
  if (name == "VWAP") {
    // The UTC day's average, from the five-minute bars the run asks for when the script reads it.
    auto bars = need("M5");
    if (!bars) return fail(bars.error());
    // Whole-number division cuts the time down to the UTC midnight: 1'000'000'000 ms is day 11,
    // which began at 950'400'000.
    const auto v = vwap(**bars, now_ms_ / 86'400'000 * 86'400'000);
    if (!v) return fail("no traded volume today for VWAP yet");
    return std::optional{Value::of(*v)};
  }
  if (name == "TraveledATR") {
    // Today's range from the five-minute bars since the UTC midnight, over the closed days.
    auto days = need("D1");
    auto today = need("M5");
    if (!days) return fail(days.error());
    if (!today) return fail(today.error());
    const auto day_start = now_ms_ / 86'400'000 * 86'400'000;
    double high = 0;
    double low = 0;
    bool any = false;
    for (const auto& b : **today) {
      if (b.time < day_start) continue;
      // The first bar of the day sets both ends; compared with the starting 0, the low would stay
      // at 0.
      high = any ? std::max(high, b.high) : b.high;
      low = any ? std::min(low, b.low) : b.low;
      any = true;
    }
    const auto traveled = traveled_atr(**days, high, low);
    if (!traveled) return fail("not enough D1 bars for TraveledATR");
    return std::optional{Value::of(*traveled)};
  }
  // Other names must leave before the arguments are read: a built-in called without any, such as
  // Price, would make `args.at(0)` throw.
  if (name != "Trend" && name != "BBSqueeze" && name != "MedianRange" && name != "NBarExtreme" &&
      name != "FVG") {
    return std::optional<Value>{};
  }
  auto bars = series(args.at(0));
  if (!bars) return fail(bars.error());
  // Shared by the figures that need a minimum of bars; `args[0]` is known to exist by then.
  const auto short_of = [&]() -> Result<std::optional<Value>> {
    return fail(fmt::format("not enough {} bars for {}", args[0].word, name));
  };
  if (name == "Trend") {
    const auto t = trend(**bars);
    if (!t) return short_of();
    return std::optional{Value::constant(*t == TrendKind::Up     ? "UP"
                                         : *t == TrendKind::Down ? "DOWN"
                                                                 : "RANGE")};
  }
  if (name == "BBSqueeze") {
    const auto squeezed = bb_squeeze(**bars);
    if (!squeezed) return short_of();
    return std::optional{Value::flag(*squeezed)};
  }
  if (name == "MedianRange") {
    const auto range = median_range(**bars, static_cast<int>(args.at(1).number));
    if (!range) return short_of();
    return std::optional{Value::of(*range)};
  }
  // FVG takes (timeframe, direction), while NBarExtreme has its bar count in between.
  const auto& dir = args.at(name == "FVG" ? 1 : 2);
  if (dir.kind != Value::Kind::Enum || (dir.word != "UP" && dir.word != "DOWN")) {
    return fail(fmt::format("{}: the direction is UP or DOWN", name));
  }
  if (name == "FVG") {
    // UP asks for a bullish gap (support below), DOWN for a bearish one.
    const auto gap = nearest_fvg(**bars, dir.word == "UP");
    // Finding no gap is an answer, not an error: `found` is false and the prices are 0, so a
    // script has to look at `found` first.
    return std::optional{Value::record({{"top", Value::of(gap ? gap->top : 0)},
                                        {"bottom", Value::of(gap ? gap->bottom : 0)},
                                        {"ce", Value::of(gap ? gap->ce : 0)},
                                        {"found", Value::flag(gap.has_value())}})};
  }
  const auto extreme = nbar_extreme(**bars, static_cast<int>(args.at(1).number), dir.word == "UP");
  if (!extreme) return short_of();
  return std::optional{Value::record(
      {{"price", Value::of(extreme->price)}, {"bars_ago", Value::of(extreme->bars_ago)}})};
}

// The levels, zones and the previous day's range, by the chart's rules; nothing for any other
// name.
Result<std::optional<Value>> PaperHost::structural_figure(std::string_view name,
                                                          const std::vector<Value>& args) const {
  if (name == "GetGlobalLevels" || name == "NearestLevel") {
    const double now = price();
    std::vector<TimeframeLevels> by_tf;
    // Each timeframe brings its own pivot length. One without bars goes in as an empty series,
    // because `bars` does not fail as `series` does.
    for (const auto& t : level_timeframes()) {
      by_tf.push_back({t.tf, swing_levels(bars(t.tf), t.pivot_len)});
    }
    const auto selected = select_nearest_levels(by_tf, now);
    const SelectedLevel* pick = nullptr;
    if (name == "NearestLevel") {
      const auto ask = ask_side(args.at(0), name);
      if (!ask) return fail(ask.error());
      // The nearest strictly above (ASK) or below (BID); the stronger timeframe on a tie.
      for (const auto& l : selected) {
        // A level exactly at the price belongs to neither side and is skipped for both.
        if (*ask ? !(l.level.price > now) : !(l.level.price < now)) continue;
        if (!pick || std::fabs(l.level.price - now) < std::fabs(pick->level.price - now)) pick = &l;
      }
      return std::optional{level_value(pick)};
    }
    // A negative count is raised to 0 first, as casting a negative double to an unsigned type is
    // undefined. A count of 0 leaves no candidates and answers the empty level.
    const auto count = static_cast<std::size_t>(std::max(0.0, args.at(0).number));
    // The strongest among the `count` levels nearest the price.
    std::vector<const SelectedLevel*> nearest;
    for (const auto& l : selected) nearest.push_back(&l);
    // The stable sort keeps the selection's order among levels at equal distance.
    std::stable_sort(nearest.begin(), nearest.end(), [&](const auto* a, const auto* b) {
      return std::fabs(a->level.price - now) < std::fabs(b->level.price - now);
    });
    if (nearest.size() > count) nearest.resize(count);
    for (const auto* l : nearest) {
      // The list runs from near to far and only a higher score replaces the pick, so of two
      // equally strong levels the nearer one wins.
      if (!pick || level_score(*l) > level_score(*pick)) pick = l;
    }
    return std::optional{level_value(pick)};
  }
  if (name == "GetSqueezeZones") {
    // Stacked untouched pivots on the bars the script acts on; the setup nearest the price.
    const auto& held = bars(bar_tf_);
    if (held.empty()) return fail(fmt::format("no {} bars yet", bar_tf_));
    const double now = price();
    const auto setups = pivot_setups(pivot_zones(held), now, kSqueezeBandPct);
    const PivotSetup* pick = nullptr;
    for (const auto& s : setups) {
      // A setup's distance is that of its first pivot, which relies on every cluster holding at
      // least one.
      const auto distance = [&](const PivotSetup& x) {
        return std::fabs(x.cluster.front().price - now);
      };
      if (!pick || distance(s) < distance(*pick)) pick = &s;
    }
    double low = 0;
    double high = 0;
    // The zone spans all pivots of the cluster: 100 to 101 and 101.5 to 102 together give 100 to
    // 102. Without a setup the prices stay 0 and `dir` is NONE.
    if (pick) {
      low = pick->cluster.front().bottom;
      high = pick->cluster.front().top;
      for (const auto& z : pick->cluster) {
        low = std::min(low, z.bottom);
        high = std::max(high, z.top);
      }
    }
    return std::optional{
        Value::record({{"low", Value::of(low)},
                       {"high", Value::of(high)},
                       {"pivots", Value::of(pick ? static_cast<double>(pick->cluster.size()) : 0)},
                       {"dir", Value::constant(!pick             ? "NONE"
                                               : pick->long_side ? "UP"
                                                                 : "DOWN")}})};
  }
  if (name == "GetAccumBoxes") {
    auto held = series(args.at(0));
    if (!held) return fail(held.error());
    const auto boxes = accum_boxes(**held);
    // Only the last box listed is told. Its length counts both end bars, so a box from 10 to 14
    // has 5; with no box all figures are 0 and `active` is false.
    const AccumBox* last = boxes.empty() ? nullptr : &boxes.back();
    return std::optional{Value::record(
        {{"top", Value::of(last ? last->top : 0)},
         {"bottom", Value::of(last ? last->bottom : 0)},
         {"bars", Value::of(last ? static_cast<double>(last->end - last->start + 1) : 0)},
         {"active", Value::flag(last && last->active)}})};
  }
  if (name != "PrevDayLevel" && name != "PrevDaySweep") return std::optional<Value>{};
  // Yesterday is the last closed UTC day, which must be the one before today.
  const auto day_start = now_ms_ / 86'400'000 * 86'400'000;
  const auto& days = bars("D1");
  // Without this check a series that lags a day would pass off an older day's range as
  // yesterday's. The empty test comes first because `back()` needs a bar.
  if (days.empty() || days.back().time != day_start - 86'400'000) {
    return fail(fmt::format("{}: no closed D1 bar for yesterday yet", name));
  }
  const auto& yesterday = days.back();
  if (name == "PrevDayLevel") {
    const auto ask = ask_side(args.at(0), name);
    if (!ask) return fail(ask.error());
    return std::optional{Value::of(*ask ? yesterday.high : yesterday.low)};
  }
  // The later of the two takes when today's bars took out both.
  std::string swept = "NONE";
  // Each take overwrites the one before. A single bar that takes both ends counts as SWEPT_LOW,
  // being tested for the low last, and merely touching yesterday's high or low is no sweep.
  for (const auto& b : bars("M5")) {
    if (b.time < day_start) continue;
    if (b.high > yesterday.high) swept = "SWEPT_HIGH";
    if (b.low < yesterday.low) swept = "SWEPT_LOW";
  }
  return std::optional{Value::constant(swept)};
}

// Replaces the bars of all timeframes at once, which ends every pointer and reference that
// `series` and `bars` gave out. The last print is kept.
void PaperHost::set_market(std::map<std::string, std::vector<Bar>, std::less<>> bars,
                           std::int64_t now_ms) {
  bars_ = std::move(bars);
  now_ms_ = now_ms;
}

// From the first print on, `price()` answers the print and no longer looks at the bars. The clock
// moves along, so the hour and the day's start follow prints too.
void PaperHost::set_print(double price, std::int64_t now_ms) {
  last_print_ = price;
  now_ms_ = now_ms;
}

// For the built-ins that take a timeframe argument: a value that is no constant, an unknown
// timeframe and an empty series all fail alike. The pointer spares a copy of the bars.
Result<const std::vector<Bar>*> PaperHost::series(const Value& tf) const {
  const auto it = bars_.find(tf.word);
  if (tf.kind != Value::Kind::Enum || it == bars_.end() || it->second.empty()) {
    return fail(fmt::format("no {} bars yet", tf.word));
  }
  return &it->second;
}

// The last print, else the last closed price of the finest timeframe held.
double PaperHost::price() const {
  if (last_print_) return *last_print_;
  // Finest first, since its last close is the most recent one; 0 means that nothing is known yet.
  for (const auto* tf : {"M1", "M5", "M15", "H1", "H4", "D1"}) {
    const auto it = bars_.find(tf);
    if (it != bars_.end() && !it->second.empty()) return it->second.back().close;
  }
  return 0;
}

Result<Value> PaperHost::call(std::string_view name, const std::vector<Value>& args,
                              const std::optional<std::string>& text) {
  if (const auto it = indicators().find(name); it != indicators().end()) {
    auto bars = series(args.at(0));
    if (!bars) return fail(bars.error());
    // The period is cut to a whole number; an indicator without a value for these bars becomes an
    // error the script sees.
    const auto value = it->second(**bars, static_cast<int>(args.at(1).number));
    if (!value) return fail(fmt::format("not enough {} bars for {}", args[0].word, name));
    return Value::of(*value);
  }
  auto figure = market_figure(name, args);
  if (!figure) return fail(figure.error());
  if (*figure) return **figure;
  auto structure = structural_figure(name, args);
  if (!structure) return fail(structure.error());
  if (*structure) return **structure;
  // Accepted without effect here. An empty Value is the answer of the built-ins that return
  // nothing.
  if (name == "Subscribe") return Value{};
  if (name == "SetBarTimeframe") {
    bar_tf_ = args.at(0).word;
    return Value{};
  }
  if (name == "SetTimer") {
    timer_ = args.at(0).number;
    return Value{};
  }
  if (name == "Log") {
    // The text comes first and the values follow, each after a space: "rsi" with 28.5 and UP gives
    // "rsi 28.5 UP".
    std::string line = text.value_or("");
    for (const auto& v : args) {
      line += ' ';
      line += v.kind == Value::Kind::Enum ? v.word : number_shown(v.number);
    }
    logs_.push_back(std::move(line));
    return Value{};
  }
  if (name == "Candle") {
    auto bars = series(args.at(0));
    if (!bars) return fail(bars.error());
    // Counted back from the newest bar: with 100 bars, 0 is index 99 and 2 is index 97.
    const auto back = static_cast<std::size_t>(args.at(1).number);
    if (back >= (*bars)->size()) return fail(fmt::format("not enough {} bars", args[0].word));
    return bar_value((**bars)[(*bars)->size() - 1 - back]);
  }
  if (name == "Price") return Value::of(price());
  // Hours since the epoch, wrapped to a day: 1'000'000'000 ms is hour 277, and 277 % 24 is 13.
  if (name == "HourUTC") return Value::of(static_cast<double>((now_ms_ / 3'600'000) % 24));
  if (name == "PendingCount") return Value::of(broker_.pending_count());
  if (name == "Account") {
    return Value::record({{"balance", Value::of(balance_)}, {"margin_used", Value::of(0)}});
  }
  if (name == "Position") {
    const auto* t = broker_.open_trade();
    const double size = broker_.position_size();
    // The size is signed and yields the side; when flat, the side is NONE and the rest 0. `pnl_r`
    // holds realised exits only, so it stays 0 until a part is closed, wherever the price stands.
    return Value::record({{"size", Value::of(size)},
                          {"side", Value::constant(size > 0   ? "LONG"
                                                   : size < 0 ? "SHORT"
                                                              : "NONE")},
                          {"entry", Value::of(t ? t->entry : 0)},
                          {"pnl_r", Value::of(t ? t->pnl_r : 0)}});
  }
  if (name == "RiskQty") {
    // The size that loses the given percentage of the balance at the stop: 10'000 at 1 % with
    // entry 100 and stop 95 risks 100 over a distance of 5, which is 20. A zero distance would
    // divide by zero.
    const double distance = std::fabs(args.at(0).number - args.at(1).number);
    if (!(distance > 0)) return fail("RiskQty: the stop is at the entry");
    return Value::of(balance_ * args.at(2).number / 100.0 / distance);
  }
  auto entry = entry_order(name, args);
  if (!entry) return fail(entry.error());
  if (*entry) return place(**entry);
  if (name == "OrderCancel") {
    // An id that no longer rests is no error, so a script may cancel an order that has filled
    // meanwhile.
    broker_.cancel(static_cast<int>(args.at(0).number));
    return Value{};
  }
  if (name == "ModifySL") {
    if (auto moved = broker_.move_stop(args.at(0).number, now_ms_); !moved) {
      return fail(moved.error());
    }
    return Value{};
  }
  if (name == "CancelAll") {
    // Drops the resting entry only; an open position keeps its stop and targets.
    broker_.cancel_all();
    return Value{};
  }
  if (name == "ClosePosition") {
    // Closes at the current price and queues the exit for `take_fills`. When flat, the broker
    // returns no fills and the call still succeeds.
    for (auto& f : broker_.close(price(), now_ms_)) fills_.push_back(f);
    return Value{};
  }
  // An unknown name is an error, so a script cannot run on as if the call had worked.
  return fail(fmt::format("{} is not run by this service yet", name));
}

// For callers that can work with no bars. The shared empty list is static because the returned
// reference must outlive the call.
const std::vector<Bar>& PaperHost::bars(std::string_view tf) const {
  static const std::vector<Bar> kNone;
  const auto it = bars_.find(tf);
  return it == bars_.end() ? kNone : it->second;
}

// The exchange leaves an empty list behind, so each line is handed out once; `take_fills` does the
// same for fills.
std::vector<std::string> PaperHost::take_logs() { return std::exchange(logs_, {}); }

std::vector<PaperFill> PaperHost::take_fills() { return std::exchange(fills_, {}); }

}  // namespace ht::service
