// OKX v5 REST routes for USDT swaps, as OKX's v5 documentation lists them. Where the
// documentation leaves a behaviour open, the choice made here is said next to it.

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>

#include "testbed/candle_series.h"
#include "testbed/closed_positions.h"
#include "testbed/okx/state.h"

namespace ht::testbed::okx {
namespace json = boost::json;

namespace {

std::string side_name(Side side) { return side == Side::buy ? "buy" : "sell"; }

bool alnum_id(const std::string& id) {
  return !id.empty() && id.size() <= 32 && std::all_of(id.begin(), id.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
  });
}

// OKX's bar sizes ("bar"). Bars of six hours and longer open at midnight Hong Kong time (UTC+8)
// unless spelled with "utc"; a week opens on a Monday. Months are not served here.
std::optional<BarGrid> okx_bar(const std::string& bar) {
  static const std::pair<const char*, BarGrid> known[] = {
      {"1m", {kMinuteMs, 0}},         {"3m", {3 * kMinuteMs, 0}},
      {"5m", {5 * kMinuteMs, 0}},     {"15m", {15 * kMinuteMs, 0}},
      {"30m", {30 * kMinuteMs, 0}},   {"1H", {kHourMs, 0}},
      {"2H", {2 * kHourMs, 0}},       {"4H", {4 * kHourMs, 0}},
      {"6H", {6 * kHourMs, kUtc8Ms}}, {"12H", {12 * kHourMs, kUtc8Ms}},
      {"1D", {kDayMs, kUtc8Ms}},      {"2D", {2 * kDayMs, kUtc8Ms}},
      {"3D", {3 * kDayMs, kUtc8Ms}},  {"1W", {7 * kDayMs, kMondayMs + kUtc8Ms}},
      {"6Hutc", {6 * kHourMs, 0}},    {"12Hutc", {12 * kHourMs, 0}},
      {"1Dutc", {kDayMs, 0}},         {"2Dutc", {2 * kDayMs, 0}},
      {"3Dutc", {3 * kDayMs, 0}},     {"1Wutc", {7 * kDayMs, kMondayMs}}};
  for (const auto& [name, grid] : known) {
    if (bar == name) return grid;
  }
  return std::nullopt;
}

Answer order_refusal(Refusal refusal, const json::object& item) {
  switch (refusal) {
    case Refusal::duplicate_client_id:
      return refuse_item("51016", "Duplicated clOrdId", item);
    case Refusal::insufficient_margin:
    case Refusal::insufficient_balance:
      return refuse_item("51008", "Order failed. Insufficient USDT margin in account", item);
    case Refusal::quantity_off_step:
    case Refusal::quantity_out_of_range:
      return refuse_item("51121", "Order quantity must be a multiple of the lot size.", item);
    case Refusal::price_off_tick:
      return refuse_item("51000", "Parameter px error", item);
    case Refusal::reduce_only_rejected:
      return refuse_item("51169",
                         "Order failed because you don't have any positions in this direction for "
                         "this contract to reduce or close.",
                         item);
    case Refusal::would_take:
      return refuse_item("51019", "Post only order can not be filled immediately.", item);
    default:
      break;
  }
  return refuse_item("51000", "Parameter error", item);
}

}  // namespace

std::vector<Route> State::routes() {
  std::vector<Route> routes;
  auto add = [this, &routes](const char* method, const char* path, Access access,
                             std::function<Answer(const Call&, Fields&)> handle) {
    routes.push_back({method, path, access, [this, handle](const Call& call) {
                        auto f = read_fields(call, field_refusal());
                        if (!f) return refuse("50002", "Json data format error");
                        return handle(call, *f);
                      }});
  };
  // Routes whose body is a JSON array of items.
  auto add_batch = [&routes](const char* path,
                             std::function<Answer(const Call&, const json::array&)> handle) {
    routes.push_back({"POST", path, Access::signed_, [handle](const Call& call) {
                        boost::system::error_code ec;
                        auto body = json::parse(call.request.body, ec);
                        if (ec || !body.is_array())
                          return refuse("50002", "Json data format error");
                        return handle(call, body.as_array());
                      }});
  };
  auto swap_of = [this](Fields& f, bool required) -> std::optional<Swap> {
    const auto inst_id = f.text("instId", required);
    if (!inst_id) return std::nullopt;
    auto s = swap(*inst_id);
    if (!s) f.refuse(refuse("51001", "Instrument ID does not exist"));
    return s;
  };
  // Contracts on the wire, base units in the model.
  auto contracts = [](Fixed base, const Swap& s) { return format_trimmed(div(base, s.ct_val)); };
  auto position_of = [this](const std::string& account, const std::string& inst_id) {
    const auto acct = market.account(account).value_or(Account{});
    auto it = acct.positions.find(inst_id);
    return it == acct.positions.end() ? Position{} : it->second;
  };
  auto order_row = [contracts](const Order& o, const Swap& s) {
    return json::object{
        {"instType", "SWAP"},
        {"instId", o.symbol},
        {"ordId", std::to_string(o.id)},
        {"clOrdId", o.client_id},
        {"px", o.type == OrderType::market ? std::string() : format_trimmed(o.price)},
        {"sz", contracts(o.qty, s)},
        {"ordType", o.type == OrderType::market        ? "market"
                    : o.type == OrderType::limit_maker ? "post_only"
                                                       : "limit"},
        {"side", side_name(o.side)},
        {"posSide", "net"},
        {"tdMode", "cross"},
        {"accFillSz", contracts(o.executed, s)},
        {"avgPx", o.executed > 0 ? format_trimmed(o.avg_price()) : std::string()},
        {"state", o.status == OrderStatus::partially_filled ? "partially_filled" : "live"},
        {"reduceOnly", o.reduce_only ? "true" : "false"},
        {"cTime", std::to_string(o.time)},
        {"uTime", std::to_string(o.update_time)}};
  };

  add("GET", "/api/v5/public/instruments", Access::open, [this](const Call&, Fields& f) {
    const auto type = f.text("instType", true);
    const auto wanted = f.text("instId");
    if (f.failed()) return f.failure();
    if (*type != "SWAP") return refuse("51000", "Parameter instType error");
    json::array data;
    std::map<std::string, Swap> all;
    {
      std::lock_guard lock(mutex);
      all = swaps;
    }
    for (const auto& [id, s] : all) {
      if (wanted && id != *wanted) continue;
      data.push_back(json::object{{"instType", "SWAP"},
                                  {"instId", id},
                                  {"uly", s.base + "-USDT"},
                                  {"instFamily", s.base + "-USDT"},
                                  {"settleCcy", "USDT"},
                                  {"ctValCcy", s.base},
                                  {"ctVal", format_trimmed(s.ct_val)},
                                  {"ctMult", "1"},
                                  {"ctType", "linear"},
                                  {"lotSz", format_trimmed(s.lot_sz)},
                                  {"tickSz", format_trimmed(s.tick_sz)},
                                  {"minSz", format_trimmed(s.min_sz)},
                                  {"lever", "100"},
                                  {"state", "live"}});
    }
    if (wanted && data.empty()) return refuse("51001", "Instrument ID does not exist");
    return ok(std::move(data));
  });

  add("POST", "/api/v5/trade/order", Access::signed_, [this, swap_of](const Call& call, Fields& f) {
    const auto s = swap_of(f, true);
    const auto mode = f.text("tdMode", true);
    const auto side = f.text("side", true);
    const auto type = f.text("ordType", true);
    const auto sz = f.decimal("sz", true);
    const auto px = f.decimal("px");
    const auto client = f.text("clOrdId");
    const auto reduce = f.flag("reduceOnly").value_or(false);
    if (f.failed()) return f.failure();
    if (*mode != "cross" && *mode != "isolated") return refuse("51000", "Parameter tdMode error");
    if (*side != "buy" && *side != "sell") return refuse("51000", "Parameter side error");
    if (*type != "market" && *type != "limit" && *type != "post_only") {
      return refuse("51000", "Parameter ordType error");
    }
    if (*type != "market" && !px) return refuse("51000", "Parameter px error");
    if (client && !alnum_id(*client)) return refuse("51000", "Parameter clOrdId error");
    // One attached take-profit / stop-loss, executed at market ("-1").
    std::optional<Fixed> tp, sl;
    if (const auto* attach = f.object().if_contains("attachAlgoOrds")) {
      if (!attach->is_array() || attach->as_array().size() != 1 ||
          !attach->as_array()[0].is_object()) {
        return refuse("51000", "Parameter attachAlgoOrds error");
      }
      Fields a(attach->as_array()[0].as_object(), false, field_refusal());
      tp = a.decimal("tpTriggerPx");
      sl = a.decimal("slTriggerPx");
      for (const char* name : {"tpOrdPx", "slOrdPx"}) {
        if (auto px_text = a.text(name); px_text && *px_text != "-1") {
          return refuse("51000", fmt::format("Parameter {} error", name));
        }
      }
      for (const char* name : {"tpTriggerPxType", "slTriggerPxType"}) {
        if (auto t = a.text(name); t && *t != "last" && *t != "index" && *t != "mark") {
          return refuse("51000", fmt::format("Parameter {} error", name));
        }
      }
      if (a.failed()) return a.failure();
      if (!tp && !sl) return refuse("51000", "Parameter attachAlgoOrds error");
    }
    json::object item{{"clOrdId", client.value_or("")}, {"ordId", ""}, {"tag", ""}};
    NewOrder n;
    n.account = call.account;
    n.symbol = s->inst_id;
    n.side = *side == "buy" ? Side::buy : Side::sell;
    n.type = *type == "market"      ? OrderType::market
             : *type == "post_only" ? OrderType::limit_maker
                                    : OrderType::limit;
    n.qty = mul(*sz, s->ct_val);
    if (*type != "market") n.price = px;
    n.time_in_force = *type == "market" ? "IOC" : "GTC";
    n.reduce_only = reduce;
    n.client_id = client.value_or("");
    const auto placed = market.place(n);
    if (!placed.ok()) return order_refusal(placed.refusal(), item);
    if (tp || sl) {
      const auto now_order = market.order(call.account, s->inst_id, {placed->id, {}});
      if (now_order && now_order->status == OrderStatus::filled) {
        (void)place_algo(call.account, s->inst_id, tp && sl ? "oco" : "conditional", tp, sl);
      } else {
        on_fill.add(placed->id, [this, account = call.account, inst_id = s->inst_id, tp, sl] {
          (void)place_algo(account, inst_id, tp && sl ? "oco" : "conditional", tp, sl);
        });
      }
    }
    item["ordId"] = std::to_string(placed->id);
    item["ts"] = std::to_string(now());
    item["sCode"] = "0";
    item["sMsg"] = "Order placed";
    return ok(json::array{std::move(item)});
  });

  // Cancels one order named by ordId or clOrdId; the item's result.
  auto cancel_one = [this](const std::string& account, const json::object& fields) {
    Fields f(fields, false, field_refusal());
    const auto inst_id = f.text("instId", true);
    const auto ord_id = f.text("ordId");
    const auto client = f.text("clOrdId");
    if (f.failed())
      return std::pair{false, json::object{{"sCode", "51000"}, {"sMsg", "Parameter error"}}};
    json::object item{{"ordId", ord_id.value_or("")}, {"clOrdId", client.value_or("")}};
    OrderRef ref;
    if (ord_id) ref.id = parse_whole(*ord_id).value_or(-1);
    ref.client_id = client.value_or("");
    if (!ord_id && !client) {
      item["sCode"] = "51000";
      item["sMsg"] = "Either parameter ordId or clOrdId is required";
      return std::pair{false, item};
    }
    const auto canceled = market.cancel(account, *inst_id, ref);
    if (!canceled.ok()) {
      item["sCode"] = "51400";
      item["sMsg"] =
          "Order cancellation failed as the order has been filled, canceled or does not exist";
      return std::pair{false, item};
    }
    item["ordId"] = std::to_string(canceled->id);
    item["clOrdId"] = canceled->client_id;
    item["sCode"] = "0";
    item["sMsg"] = "";
    return std::pair{true, item};
  };
  // OKX's batch answer: "0" when every item went through, "1" when none did, "2" in between.
  auto batch_answer = [](int done, json::array items) {
    if (done == static_cast<int>(items.size())) return ok(std::move(items));
    if (done == 0) return refuse("1", "All operations failed", 200, std::move(items));
    return refuse("2", "Bulk operation partially succeeded", 200, std::move(items));
  };

  add("POST", "/api/v5/trade/cancel-order", Access::signed_,
      [cancel_one, batch_answer](const Call& call, Fields& f) {
        auto [done, item] = cancel_one(call.account, f.object());
        return batch_answer(done ? 1 : 0, json::array{std::move(item)});
      });

  // OKX documents a limit of items per batch; this stand-in takes any number.
  add_batch("/api/v5/trade/cancel-batch-orders",
            [cancel_one, batch_answer](const Call& call, const json::array& items) {
              json::array results;
              int done = 0;
              for (const auto& item : items) {
                if (!item.is_object()) return refuse("50002", "Json data format error");
                auto [ok_item, result] = cancel_one(call.account, item.as_object());
                done += ok_item ? 1 : 0;
                results.push_back(std::move(result));
              }
              return batch_answer(done, std::move(results));
            });

  add("GET", "/api/v5/trade/orders-pending", Access::signed_,
      [this, order_row](const Call& call, Fields& f) {
        const auto type = f.text("instType");
        const auto inst_id = f.text("instId");
        if (f.failed()) return f.failure();
        if (type && *type != "SWAP") return ok({});
        json::array data;
        for (const auto& o : market.open_orders(call.account, inst_id.value_or(""))) {
          if (auto s = swap(o.symbol)) data.push_back(order_row(o, *s));
        }
        // Newest first.
        std::reverse(data.begin(), data.end());
        return ok(std::move(data));
      });

  // GET /api/v5/trade/order
  // (https://www.okx.com/docs-v5/en/#order-book-trading-trade-get-order-details): one order by
  // ordId or clOrdId, pending or done, with its state ("live", "partially_filled", "filled" or
  // "canceled"); an unknown order is 51603 "Order does not exist".
  add("GET", "/api/v5/trade/order", Access::signed_,
      [this, swap_of, order_row](const Call& call, Fields& f) {
        const auto s = swap_of(f, true);
        const auto ord_id = f.text("ordId");
        const auto client = f.text("clOrdId");
        if (f.failed()) return f.failure();
        if (!ord_id && !client) {
          return refuse("51000", "Either parameter ordId or clOrdId is required");
        }
        OrderRef ref;
        if (ord_id) ref.id = parse_whole(*ord_id).value_or(-1);
        ref.client_id = client.value_or("");
        const auto o = market.order(call.account, s->inst_id, ref);
        if (!o) return refuse("51603", "Order does not exist");
        auto row = order_row(*o, *s);
        if (o->status == OrderStatus::filled) row["state"] = "filled";
        if (o->status == OrderStatus::canceled || o->status == OrderStatus::expired) {
          row["state"] = "canceled";
        }
        return ok(json::array{std::move(row)});
      });

  add("POST", "/api/v5/trade/order-algo", Access::signed_,
      [this, swap_of](const Call& call, Fields& f) {
        const auto s = swap_of(f, true);
        const auto mode = f.text("tdMode", true);
        const auto type = f.text("ordType", true);
        const auto fraction = f.text("closeFraction");
        const auto size = f.text("sz");
        const auto side = f.text("side");
        const auto pos_side = f.text("posSide");
        const auto reduce = f.flag("reduceOnly");
        const auto tp = f.decimal("tpTriggerPx");
        const auto sl = f.decimal("slTriggerPx");
        if (f.failed()) return f.failure();
        if (*mode != "cross" && *mode != "isolated")
          return refuse("51000", "Parameter tdMode error");
        if (*type != "conditional" && *type != "oco")
          return refuse("51000", "Parameter ordType error");
        // "Either sz or closeFraction is required"; closeFraction: "the system supports fully
        // closing the position only so the only accepted value is 1 ... If posSide is net,
        // reduceOnly must be true ... only applicable if the stop loss and take profit order type
        // is market order". Sized algo orders are not served here.
        // https://www.okx.com/docs-v5/en/#order-book-trading-algo-trading-post-place-algo-order
        if (!fraction) {
          return refuse("51000", size ? "Parameter sz error: only closeFraction is served here"
                                      : "Parameter sz can not be empty.");
        }
        if (*fraction != "1") return refuse("51000", "Parameter closeFraction error");
        if (side && *side != "buy" && *side != "sell")
          return refuse("51000", "Parameter side error");
        // The stand-in's accounts hold one net position per contract (one-way mode).
        if (pos_side && *pos_side != "net") return refuse("51000", "Parameter posSide error");
        if (reduce != true) return refuse("51000", "Parameter reduceOnly error");
        // The order closes the position, so it trades against it.
        if (side) {
          const auto acct = market.account(call.account).value_or(Account{});
          const auto held = acct.positions.find(s->inst_id);
          const Fixed amount = held == acct.positions.end() ? 0 : held->second.amount;
          if (amount != 0 && (*side == "sell") != (amount > 0)) {
            return refuse_item("51169",
                               "Order failed because you don't have any positions in this "
                               "direction for this contract to reduce or close.",
                               json::object{{"algoId", ""}});
          }
        }
        for (const char* name : {"tpOrdPx", "slOrdPx"}) {
          if (auto px = f.text(name); px && *px != "-1") {
            return refuse("51000", fmt::format("Parameter {} error", name));
          }
        }
        if (!tp && !sl) return refuse("51000", "Parameter tpTriggerPx error");
        auto placed = place_algo(call.account, s->inst_id, *type, tp, sl);
        if (auto* refusal = std::get_if<Answer>(&placed)) return *refusal;
        const auto& algo = std::get<Algo>(placed);
        return ok(json::array{json::object{{"algoId", std::to_string(algo.id)},
                                           {"clOrdId", ""},
                                           {"algoClOrdId", ""},
                                           {"sCode", "0"},
                                           {"sMsg", ""}}});
      });

  add("GET", "/api/v5/trade/orders-algo-pending", Access::signed_,
      [this](const Call& call, Fields& f) {
        const auto types = f.text("ordType", true);
        const auto inst_id = f.text("instId");
        if (f.failed()) return f.failure();
        // "conditional and oco both can be used and separated with comma".
        std::vector<std::string> wanted;
        for (std::size_t at = 0; at <= types->size();) {
          const auto comma = std::min(types->find(',', at), types->size());
          wanted.push_back(types->substr(at, comma - at));
          at = comma + 1;
        }
        for (const auto& t : wanted) {
          if (t != "conditional" && t != "oco") return refuse("51000", "Parameter ordType error");
        }
        std::vector<Algo> all;
        {
          std::lock_guard lock(mutex);
          for (const auto& [id, a] : algos) all.push_back(a);
        }
        json::array data;
        for (const auto& a : all) {
          if (a.account != call.account || (inst_id && a.inst_id != *inst_id)) continue;
          if (std::find(wanted.begin(), wanted.end(), a.ord_type) == wanted.end()) continue;
          if (!algo_live(a)) continue;
          data.push_back(
              json::object{{"algoId", std::to_string(a.id)},
                           {"instType", "SWAP"},
                           {"instId", a.inst_id},
                           {"ordType", a.ord_type},
                           {"closeFraction", "1"},
                           {"tdMode", "cross"},
                           {"tpTriggerPx", a.tp_id != 0 ? format_trimmed(a.tp) : std::string()},
                           {"tpOrdPx", a.tp_id != 0 ? "-1" : ""},
                           {"slTriggerPx", a.sl_id != 0 ? format_trimmed(a.sl) : std::string()},
                           {"slOrdPx", a.sl_id != 0 ? "-1" : ""},
                           {"state", "live"},
                           {"cTime", std::to_string(a.created)}});
        }
        return ok(std::move(data));
      });

  add_batch("/api/v5/trade/cancel-algos", [this](const Call& call, const json::array& items) {
    json::array results;
    int done = 0;
    for (const auto& item : items) {
      const auto* id = item.is_object() ? item.as_object().if_contains("algoId") : nullptr;
      if (id == nullptr || !id->is_string()) return refuse("51000", "Parameter algoId error");
      const auto number = parse_whole(id->as_string()).value_or(0);
      std::optional<Algo> algo;
      {
        std::lock_guard lock(mutex);
        auto it = algos.find(number);
        if (it != algos.end() && it->second.account == call.account) algo = it->second;
      }
      json::object result{{"algoId", id->as_string()}};
      if (!algo || !algo_live(*algo)) {
        result["sCode"] = "51000";
        result["sMsg"] = "Cancellation failed as the order does not exist";
      } else {
        for (auto leg : {algo->tp_id, algo->sl_id}) {
          if (leg != 0) market.cancel_conditional(call.account, {leg, {}});
        }
        result["sCode"] = "0";
        result["sMsg"] = "";
        ++done;
      }
      results.push_back(std::move(result));
    }
    if (done == static_cast<int>(results.size())) return ok(std::move(results));
    return refuse(done == 0 ? "1" : "2",
                  done == 0 ? "All operations failed" : "Bulk operation partially succeeded", 200,
                  std::move(results));
  });

  add("GET", "/api/v5/account/leverage-info", Access::signed_,
      [swap_of, position_of](const Call& call, Fields& f) {
        const auto s = swap_of(f, true);
        const auto mode = f.text("mgnMode", true);
        if (f.failed()) return f.failure();
        return ok(json::array{json::object{
            {"instId", s->inst_id},
            {"mgnMode", *mode},
            {"posSide", "net"},
            {"lever", std::to_string(position_of(call.account, s->inst_id).leverage)}}});
      });

  add("POST", "/api/v5/account/set-leverage", Access::signed_,
      [this, swap_of](const Call& call, Fields& f) {
        const auto s = swap_of(f, true);
        // OKX takes "lever" as a string or a number.
        const auto lever = f.decimal_or_number("lever", true);
        const auto mode = f.text("mgnMode", true);
        if (f.failed()) return f.failure();
        // Whole leverages only here.
        if (*lever % kOne != 0) return refuse("51000", "Parameter lever error");
        const int value = static_cast<int>(*lever / kOne);
        if (!market.set_leverage(call.account, s->inst_id, value).ok()) {
          return refuse("51000", "Parameter lever error");
        }
        return ok(json::array{json::object{{"lever", std::to_string(value)},
                                           {"mgnMode", *mode},
                                           {"instId", s->inst_id},
                                           {"posSide", "net"}}});
      });

  add("GET", "/api/v5/account/positions", Access::signed_,
      [this, contracts](const Call& call, Fields& f) {
        const auto inst_id = f.text("instId");
        if (f.failed()) return f.failure();
        const auto acct = market.account(call.account).value_or(Account{});
        json::array data;
        // Only open positions are listed.
        for (const auto& [id, p] : acct.positions) {
          if (p.amount == 0 || (inst_id && id != *inst_id)) continue;
          const auto s = swap(id);
          if (!s) continue;
          const Fixed mark = market.mark(id).value_or(p.entry);
          const Fixed liq = p.amount > 0 ? p.entry - div(p.entry, p.leverage * kOne)
                                         : p.entry + div(p.entry, p.leverage * kOne);
          data.push_back(
              json::object{{"instType", "SWAP"},
                           {"instId", id},
                           {"mgnMode", "cross"},
                           {"posSide", "net"},
                           {"pos", (p.amount < 0 ? "-" : "") + contracts(abs_fixed(p.amount), *s)},
                           {"avgPx", format_trimmed(p.entry)},
                           {"markPx", format_trimmed(mark)},
                           {"upl", format_trimmed(mul(mark - p.entry, p.amount))},
                           {"liqPx", format_trimmed(liq)},
                           {"lever", std::to_string(p.leverage)},
                           {"ccy", "USDT"},
                           {"cTime", std::to_string(p.update_time)},
                           {"uTime", std::to_string(p.update_time)}});
        }
        return ok(std::move(data));
      });

  add("GET", "/api/v5/account/balance", Access::signed_, [this](const Call& call, Fields& f) {
    const auto ccy = f.text("ccy");
    if (f.failed()) return f.failure();
    const auto acct = market.account(call.account).value_or(Account{});
    Fixed upl = 0;
    for (const auto& [id, p] : acct.positions) {
      if (p.amount != 0) upl += mul(market.mark(id).value_or(p.entry) - p.entry, p.amount);
    }
    json::array details;
    if (!ccy || *ccy == "USDT") {
      details.push_back(json::object{{"ccy", "USDT"},
                                     {"availBal", format_trimmed(acct.wallet)},
                                     {"cashBal", format_trimmed(acct.wallet)},
                                     {"eq", format_trimmed(acct.wallet + upl)},
                                     {"frozenBal", "0"},
                                     {"upl", format_trimmed(upl)}});
    }
    return ok(json::array{json::object{{"totalEq", format_trimmed(acct.wallet + upl)},
                                       {"uTime", std::to_string(now())},
                                       {"details", std::move(details)}}});
  });

  add("GET", "/api/v5/account/positions-history", Access::signed_,
      [this, contracts](const Call& call, Fields& f) {
        const auto inst_id = f.text("instId");
        const auto after = f.integer("after");
        const auto before = f.integer("before");
        const auto limit = f.integer("limit").value_or(100);
        if (f.failed()) return f.failure();
        if (limit < 1 || limit > 100) return refuse("51000", "Parameter limit error");
        auto closed = closed_positions(market.account(call.account).value_or(Account{}));
        // Newest first; "after": records earlier than the given uTime, "before": newer.
        std::stable_sort(closed.begin(), closed.end(),
                         [](const auto& a, const auto& b) { return a.closed_at > b.closed_at; });
        json::array data;
        for (const auto& c : closed) {
          if (inst_id && c.symbol != *inst_id) continue;
          if (after && c.closed_at >= *after) continue;
          if (before && c.closed_at <= *before) continue;
          if (data.size() >= static_cast<std::size_t>(limit)) break;
          const auto s = swap(c.symbol);
          if (!s || c.closed == 0) continue;
          data.push_back(json::object{{"instType", "SWAP"},
                                      {"instId", c.symbol},
                                      {"mgnMode", "cross"},
                                      {"type", "2"},
                                      {"direction", c.long_side ? "long" : "short"},
                                      {"openAvgPx", format_trimmed(c.entry)},
                                      {"closeAvgPx", format_trimmed(div(c.exit_value, c.closed))},
                                      {"closeTotalPos", contracts(c.closed, *s)},
                                      {"pnl", format_trimmed(c.pnl)},
                                      {"fee", format_trimmed(-c.fees)},
                                      {"realizedPnl", format_fixed(c.pnl - c.fees, 8)},
                                      {"ccy", "USDT"},
                                      {"cTime", std::to_string(c.opened)},
                                      {"uTime", std::to_string(c.closed_at)}});
        }
        return ok(std::move(data));
      });

  add("POST", "/api/v5/trade/close-position", Access::signed_,
      [this, swap_of, position_of](const Call& call, Fields& f) {
        const auto s = swap_of(f, true);
        const auto mode = f.text("mgnMode", true);
        const auto auto_cancel = f.flag("autoCxl").value_or(false);
        if (f.failed()) return f.failure();
        const auto p = position_of(call.account, s->inst_id);
        if (p.amount == 0) return refuse("51023", "Position does not exist");
        if (auto_cancel) market.cancel_all(call.account, s->inst_id);
        NewOrder n;
        n.account = call.account;
        n.symbol = s->inst_id;
        n.side = p.amount > 0 ? Side::sell : Side::buy;
        n.type = OrderType::market;
        n.qty = abs_fixed(p.amount);
        n.reduce_only = true;
        n.time_in_force = "IOC";
        const auto placed = market.place(n);
        if (!placed.ok()) return order_refusal(placed.refusal(), {});
        return ok(json::array{json::object{
            {"instId", s->inst_id}, {"posSide", "net"}, {"clOrdId", ""}, {"tag", ""}}});
      });

  // Public candles, newest first: [ts, o, h, l, c, vol (contracts), volCcy (base), volCcyQuote,
  // confirm], all strings; the bar still forming has confirm "0". "after" asks for bars older
  // than its ts, "before" for newer ones; at most 300 (100 by default).
  add("GET", "/api/v5/market/candles", Access::open, [this, swap_of](const Call&, Fields& f) {
    const auto s = swap_of(f, true);
    const auto bar = f.text("bar");
    const auto after = f.integer("after");
    const auto before = f.integer("before");
    const auto limit = f.integer("limit");
    if (f.failed()) return f.failure();
    const auto grid = okx_bar(bar.value_or("1m"));
    if (!grid) return refuse("51000", "Parameter bar error");
    const auto n = limit.value_or(100);
    if (n < 1 || n > 300) return refuse("51000", "Parameter limit error");
    const auto t = now();
    const auto last = after ? std::min(t, *after - 1) : t;
    const auto first = before ? *before + 1 : std::numeric_limits<std::int64_t>::min();
    const auto centre = series_centre(market.mark(s->inst_id));
    json::array data;
    for (const auto open : bar_opens(*grid, first, last, n)) {
      const auto b = series_bar(centre, s->tick_sz, open, grid->step_ms);
      data.push_back(json::array{std::to_string(open), format_trimmed(b.open),
                                 format_trimmed(b.high), format_trimmed(b.low),
                                 format_trimmed(b.close), format_trimmed(div(b.volume, s->ct_val)),
                                 format_trimmed(b.volume), format_trimmed(mul(b.volume, b.close)),
                                 open + grid->step_ms > t ? "0" : "1"});
    }
    return ok(std::move(data));
  });

  // Every swap's ticker (https://www.okx.com/docs-v5/en/#order-book-trading-market-data-get-
  // tickers): instType SWAP only here; rows {instType, instId, last, open24h, high24h, low24h,
  // vol24h (contracts), volCcy24h (base), ts}, all strings. The 24 h figures are those of the
  // day's bar of the candle series, so a ticker and the candles agree.
  add("GET", "/api/v5/market/tickers", Access::open, [this](const Call&, Fields& f) {
    const auto type = f.text("instType", true);
    if (f.failed()) return f.failure();
    if (*type != "SWAP") return refuse("51000", "Parameter instType error");
    std::map<std::string, Swap> all;
    {
      std::lock_guard lock(mutex);
      all = swaps;
    }
    const auto t = now();
    const auto day = t - t % kDayMs;
    json::array data;
    for (const auto& [id, s] : all) {
      const auto centre = series_centre(market.mark(id));
      const auto b = series_bar(centre, s.tick_sz, day, kDayMs);
      data.push_back(json::object{{"instType", "SWAP"},
                                  {"instId", id},
                                  {"last", format_trimmed(b.close)},
                                  {"open24h", format_trimmed(b.open)},
                                  {"high24h", format_trimmed(b.high)},
                                  {"low24h", format_trimmed(b.low)},
                                  {"vol24h", format_trimmed(div(b.volume, s.ct_val))},
                                  {"volCcy24h", format_trimmed(b.volume)},
                                  {"ts", std::to_string(t)}});
    }
    return ok(std::move(data));
  });

  // The public order book (https://www.okx.com/docs-v5/en/#order-book-trading-market-data-get-
  // order-book): instId, sz 1..400 (1 when absent); one data element {asks, bids, ts, seqId},
  // rows [price, size in contracts, "0", orders]. Its seqId places it in the "books" stream
  // (https://www.okx.com/docs-v5/log_en, "How to manage a local order book correctly").
  add("GET", "/api/v5/market/books", Access::open, [this](const Call&, Fields& f) {
    const auto inst = f.text("instId", true);
    const auto sz = f.integer("sz");
    if (f.failed()) return f.failure();
    const auto depth = sz.value_or(1);
    if (depth < 1 || depth > 400) return refuse("51000", "Parameter sz error");
    std::function<std::optional<json::object>(const std::string&, std::size_t)> source;
    {
      std::lock_guard lock(mutex);
      source = books;
    }
    auto book = source ? source(*inst, static_cast<std::size_t>(depth)) : std::nullopt;
    if (!book) return refuse("51001", "Instrument ID does not exist");
    return ok(json::array{std::move(*book)});
  });

  return routes;
}

}  // namespace ht::testbed::okx
