// Bybit v5 REST routes for the linear category, as Bybit's v5 documentation lists them. Where the
// documentation leaves a behaviour open, the choice made here is said next to it.

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>

#include "testbed/bybit/state.h"
#include "testbed/candle_series.h"

namespace ht::testbed::bybit {
namespace json = boost::json;

namespace {

constexpr std::int64_t kDayMs = 24 * 60 * 60 * 1000;

std::string side_name(Side side) { return side == Side::buy ? "Buy" : "Sell"; }

std::string price_text(Fixed value, const Instrument& inst) {
  return format_fixed(value, decimals_of(inst.tick));
}
std::string qty_text(Fixed value, const Instrument& inst) {
  return format_fixed(value, decimals_of(inst.step));
}

std::string status_name(const Order& o) {
  switch (o.status) {
    case OrderStatus::open:
      return "New";
    case OrderStatus::partially_filled:
      return "PartiallyFilled";
    case OrderStatus::filled:
      return "Filled";
    case OrderStatus::canceled:
      return "Cancelled";
    case OrderStatus::expired:
      return "Deactivated";
  }
  return "New";
}

Answer refusal_answer(Refusal refusal, std::int64_t now) {
  switch (refusal) {
    case Refusal::unknown_symbol:
      return refuse(10001, "params error: symbol invalid", now);
    case Refusal::duplicate_client_id:
      return refuse(110072, "OrderLinkedID is duplicate", now);
    case Refusal::quantity_off_step:
      return refuse(10001, "Qty invalid", now);
    case Refusal::quantity_out_of_range:
      return refuse(10001, "The number of contracts exceeds minimum limit allowed", now);
    case Refusal::price_off_tick:
      return refuse(10001, "Price invalid", now);
    case Refusal::reduce_only_rejected:
      return refuse(110017, "current position is zero, cannot fix reduce-only order qty", now);
    case Refusal::insufficient_margin:
    case Refusal::insufficient_balance:
      return refuse(110007, "ab not enough for new order", now);
    case Refusal::unknown_order:
      return refuse(110001, "order not exists or too late to cancel", now);
    case Refusal::bad_leverage:
      return refuse(10001, "params error: leverage invalid", now);
    default:
      break;
  }
  return refuse(10001, "params error", now);
}

// Bybit's kline intervals: minutes, "D", and "W" (opening on a Monday), all in UTC. Months ("M")
// are not served here.
std::optional<BarGrid> bybit_interval(const std::string& interval) {
  static const std::pair<const char*, BarGrid> known[] = {
      {"1", {kMinuteMs, 0}},       {"3", {3 * kMinuteMs, 0}},   {"5", {5 * kMinuteMs, 0}},
      {"15", {15 * kMinuteMs, 0}}, {"30", {30 * kMinuteMs, 0}}, {"60", {kHourMs, 0}},
      {"120", {2 * kHourMs, 0}},   {"240", {4 * kHourMs, 0}},   {"360", {6 * kHourMs, 0}},
      {"720", {12 * kHourMs, 0}},  {"D", {kDayMs, 0}},          {"W", {7 * kDayMs, kMondayMs}}};
  for (const auto& [name, grid] : known) {
    if (interval == name) return grid;
  }
  return std::nullopt;
}

// triggerBy, tpTriggerBy and slTriggerBy: "LastPrice" when not sent; nothing for another name.
// https://bybit-exchange.github.io/docs/v5/order/create-order
std::optional<PriceKind> price_kind(const std::optional<std::string>& by) {
  if (!by || *by == "LastPrice") return PriceKind::last;
  if (*by == "MarkPrice") return PriceKind::mark;
  if (*by == "IndexPrice") return PriceKind::index;
  return std::nullopt;
}

std::string price_kind_name(PriceKind kind) {
  switch (kind) {
    case PriceKind::mark:
      return "MarkPrice";
    case PriceKind::index:
      return "IndexPrice";
    case PriceKind::last:
      break;
  }
  return "LastPrice";
}

// The linear category is the only one this stand-in serves.
bool linear(Fields& f, std::int64_t now) {
  const auto category = f.text("category", true);
  if (f.failed()) return false;
  if (*category != "linear") {
    f.refuse(refuse(10001, "params error: category only support linear here", now));
    return false;
  }
  return true;
}

}  // namespace

std::vector<Route> State::routes() {
  std::vector<Route> routes;
  // Reads the fields, checks the category and runs the handler with them.
  auto add = [this, &routes](const char* method, const char* path, Access access,
                             std::function<Answer(const Call&, Fields&)> handle) {
    routes.push_back({method, path, access, [this, handle](const Call& call) {
                        auto f = read_fields(call, field_refusal());
                        if (!f) {
                          return refuse(10001, "params error: the body is not a JSON object",
                                        now());
                        }
                        return handle(call, *f);
                      }});
  };
  auto symbol_of = [this](Fields& f, bool required) -> std::optional<Instrument> {
    const auto symbol = f.text("symbol", required);
    if (!symbol) return std::nullopt;
    auto inst = instrument(*symbol);
    if (!inst) f.refuse(refuse(10001, "params error: symbol invalid", now()));
    return inst;
  };
  auto position_of = [this](const std::string& account, const std::string& symbol) {
    const auto acct = market.account(account).value_or(Account{});
    auto it = acct.positions.find(symbol);
    return it == acct.positions.end() ? Position{} : it->second;
  };
  auto trigger_of = [this](const std::string& account, std::int64_t id) -> Fixed {
    if (id == 0) return 0;
    const auto c = market.conditional(account, {id, {}});
    return c && c->is_open() ? c->trigger : 0;
  };

  // The conditional order order/create placed under `ref` (by orderId or orderLinkId).
  auto stop_order = [this](const std::string& account,
                           const OrderRef& ref) -> std::optional<Conditional> {
    auto c = market.conditional(account, ref);
    std::lock_guard lock(mutex);
    if (!c || !stop_orders.contains(c->id)) return std::nullopt;
    return c;
  };
  // The ids an order is listed under: a triggered conditional order keeps its orderId and
  // orderLinkId.
  auto listed_ids = [this](const Order& o) -> std::pair<std::string, std::string> {
    if (o.conditional_id != 0) {
      if (auto c = market.conditional(o.account, {o.conditional_id, {}})) {
        return {std::to_string(c->id), c->client_id};
      }
    }
    return {std::to_string(o.id), o.client_id};
  };

  add("GET", "/v5/market/time", Access::open, [this](const Call&, Fields&) {
    const auto t = now();
    return ok(json::object{{"timeSecond", std::to_string(t / 1000)},
                           {"timeNano", std::to_string(t * 1'000'000)}},
              t);
  });

  add("GET", "/v5/market/instruments-info", Access::open, [this](const Call&, Fields& f) {
    if (!linear(f, now())) return f.failure();
    const auto wanted = f.text("symbol");
    if (f.failed()) return f.failure();
    json::array list;
    // An unknown symbol gives an empty list, not an error.
    for (const auto& inst : market.instruments()) {
      if (wanted && inst.symbol != *wanted) continue;
      list.push_back(json::object{
          {"symbol", inst.symbol},
          {"contractType", "LinearPerpetual"},
          {"status", "Trading"},
          {"baseCoin", inst.base},
          {"quoteCoin", "USDT"},
          {"launchTime", "1585526400000"},
          {"deliveryTime", "0"},
          {"deliveryFeeRate", ""},
          {"priceScale", std::to_string(decimals_of(inst.tick))},
          {"leverageFilter",
           json::object{{"minLeverage", "1"}, {"maxLeverage", "100.00"}, {"leverageStep", "0.01"}}},
          {"priceFilter", json::object{{"minPrice", format_trimmed(inst.tick)},
                                       {"maxPrice", "1999999.80"},
                                       {"tickSize", format_trimmed(inst.tick)}}},
          {"lotSizeFilter",
           json::object{
               {"maxOrderQty", inst.max_qty > 0 ? format_trimmed(inst.max_qty) : "1190.000"},
               {"minOrderQty", format_trimmed(inst.min_qty)},
               {"qtyStep", format_trimmed(inst.step)},
               {"postOnlyMaxOrderQty", "1190.000"},
               {"maxMktOrderQty", "500.000"},
               {"minNotionalValue", "5"}}},
          {"unifiedMarginTrade", true},
          {"fundingInterval", 480},
          {"settleCoin", "USDT"},
          {"copyTrading", "both"},
          {"upperFundingRate", "0.00375"},
          {"lowerFundingRate", "-0.00375"}});
    }
    return ok(
        json::object{{"category", "linear"}, {"list", std::move(list)}, {"nextPageCursor", ""}},
        now());
  });

  add("POST", "/v5/order/create", Access::signed_, [this, symbol_of](const Call& call, Fields& f) {
    if (!linear(f, now())) return f.failure();
    const auto inst = symbol_of(f, true);
    const auto side = f.text("side", true);
    const auto type = f.text("orderType", true);
    const auto qty = f.decimal("qty", true);
    const auto price = f.decimal("price");
    const auto tif = f.text("timeInForce");
    // An empty orderLinkId is one not sent: the order lists "".
    const auto link = f.text("orderLinkId").value_or("");
    const auto reduce = f.flag("reduceOnly").value_or(false);
    const auto take_profit = f.decimal("takeProfit");
    const auto stop_loss = f.decimal("stopLoss");
    const auto mode = f.text("tpslMode");
    const auto tp_by = f.text("tpTriggerBy");
    const auto sl_by = f.text("slTriggerBy");
    const auto trigger = f.decimal("triggerPrice");
    const auto direction = f.integer("triggerDirection");
    const auto trigger_by = f.text("triggerBy");
    const auto close_on_trigger = f.flag("closeOnTrigger").value_or(false);
    if (f.failed()) return f.failure();
    if (*side != "Buy" && *side != "Sell")
      return refuse(10001, "params error: side invalid", now());
    if (*type != "Market" && *type != "Limit") {
      return refuse(10001, "params error: orderType invalid", now());
    }
    if (*type == "Limit" && !price) return refuse(10001, "params error: price is required", now());
    if (tif && *tif != "GTC" && *tif != "IOC" && *tif != "FOK" && *tif != "PostOnly") {
      return refuse(10001, "params error: timeInForce invalid", now());
    }
    if (link.size() > 36 || !std::all_of(link.begin(), link.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
        })) {
      return refuse(10001, "params error: orderLinkId invalid", now());
    }
    // The stand-in keeps only "Full" (the whole position's stop and target).
    if (mode && *mode != "Full") {
      return refuse(10001, "params error: only tpslMode Full is served here", now());
    }
    const auto watched = price_kind(trigger_by);
    const auto tp_kind = price_kind(tp_by);
    const auto sl_kind = price_kind(sl_by);
    if (!watched || !tp_kind || !sl_kind) {
      return refuse(10001, "params error: trigger price type invalid", now());
    }
    if (!link.empty()) {
      std::lock_guard lock(mutex);
      if (link_ids[call.account].contains(link)) {
        return refuse(110072, "OrderLinkedID is duplicate", now());
      }
    }
    // A conditional order rests untriggered until the price triggerBy names rises to
    // (triggerDirection 1) or falls to (2) its trigger price, then goes in as the market or limit
    // order it names; a take-profit and stop-loss sent with it protect the position once that
    // order fills.
    if (trigger && *trigger > 0) {
      if (direction != 1 && direction != 2) {
        return refuse(10001, "params error: triggerDirection invalid", now());
      }
      const bool rising = direction == 1;
      const bool buy = *side == "Buy";
      const Fixed entry = *type == "Limit" ? *price : *trigger;
      if (auto wrong = wrong_side(buy, entry, take_profit, stop_loss, now())) return *wrong;
      const Fixed last = market.price(inst->symbol, *watched).value_or(0);
      if (rising ? *trigger <= last : *trigger >= last) {
        return refuse(rising ? 110092 : 110093,
                      fmt::format("expect {}, but trigger_price[{}] {} current[{}]",
                                  rising ? "Rising" : "Falling", format_trimmed(*trigger),
                                  rising ? "<=" : ">=", format_trimmed(last)),
                      now());
      }
      NewConditional c;
      c.account = call.account;
      c.symbol = inst->symbol;
      c.side = *side == "Buy" ? Side::buy : Side::sell;
      // The model's stop triggers against the side and its take-profit with it: a buy that
      // waits for a rise is a stop, a sell that waits for a rise a take-profit.
      const bool stop = rising == (c.side == Side::buy);
      const bool limit = *type == "Limit";
      c.type = stop ? (limit ? OrderType::stop_limit : OrderType::stop_market)
                    : (limit ? OrderType::take_profit_limit : OrderType::take_profit_market);
      c.qty = qty;
      c.trigger = *trigger;
      c.trigger_by = *watched;
      if (limit) c.price = price;
      c.time_in_force = limit ? (tif && *tif != "PostOnly" ? *tif : "GTC") : "IOC";
      c.reduce_only = reduce || close_on_trigger;
      c.client_id = link;
      const auto placed = market.place_conditional(c);
      if (!placed.ok()) return refusal_answer(placed.refusal(), now());
      {
        std::lock_guard lock(mutex);
        if (!link.empty()) link_ids[call.account].insert(link);
        stop_orders.insert(placed->id);
      }
      const bool protect_it = (take_profit && *take_profit > 0) || (stop_loss && *stop_loss > 0);
      if (protect_it && !c.reduce_only) {
        on_fill.add_after_trigger(placed->id, [this, account = call.account, symbol = inst->symbol,
                                               take_profit, stop_loss, tp_kind, sl_kind] {
          (void)protect(account, symbol, take_profit, stop_loss, *tp_kind, *sl_kind);
        });
      }
      return ok(json::object{{"orderId", std::to_string(placed->id)}, {"orderLinkId", link}},
                now());
    }
    // The stop and target must lie on the losing and winning side of the order's price.
    const Fixed base = *type == "Market" ? market.mark(inst->symbol).value_or(0) : *price;
    const bool buy = *side == "Buy";
    if (auto wrong = wrong_side(buy, base, take_profit, stop_loss, now())) return *wrong;
    NewOrder n;
    n.account = call.account;
    n.symbol = inst->symbol;
    n.side = buy ? Side::buy : Side::sell;
    n.qty = qty;
    if (*type == "Market") {
      // "Market order will ignore this field": the price is not used.
      n.type = OrderType::market;
      n.time_in_force = "IOC";
    } else {
      n.type = tif == "PostOnly" ? OrderType::limit_maker : OrderType::limit;
      n.price = price;
      n.time_in_force = tif && *tif != "PostOnly" ? *tif : "GTC";
    }
    n.reduce_only = reduce;
    n.client_id = link;
    const auto placed = market.place(n);
    if (!placed.ok()) return refusal_answer(placed.refusal(), now());
    {
      std::lock_guard lock(mutex);
      if (!link.empty()) link_ids[call.account].insert(link);
    }
    const bool protect_it = (take_profit && *take_profit > 0) || (stop_loss && *stop_loss > 0);
    if (protect_it && !reduce) {
      const auto filled = market.order(call.account, inst->symbol, {placed->id, {}});
      if (filled && filled->status == OrderStatus::filled) {
        (void)protect(call.account, inst->symbol, take_profit, stop_loss, *tp_kind, *sl_kind);
      } else {
        on_fill.add(placed->id, [this, account = call.account, symbol = inst->symbol, take_profit,
                                 stop_loss, tp_kind, sl_kind] {
          (void)protect(account, symbol, take_profit, stop_loss, *tp_kind, *sl_kind);
        });
      }
    }
    return ok(json::object{{"orderId", std::to_string(placed->id)}, {"orderLinkId", link}}, now());
  });

  // The order named by orderId or orderLinkId (the id wins when both are sent).
  auto order_ref = [this](Fields& f) -> std::optional<OrderRef> {
    const auto id = f.text("orderId");
    const auto link = f.text("orderLinkId");
    if (f.failed()) return std::nullopt;
    if (!id && !link) {
      f.refuse(refuse(10001, "params error: orderId or orderLinkId is required", now()));
      return std::nullopt;
    }
    OrderRef ref;
    if (id) ref.id = parse_whole(*id).value_or(-1);
    ref.client_id = link.value_or("");
    return ref;
  };

  add("POST", "/v5/order/cancel", Access::signed_,
      [this, symbol_of, order_ref, stop_order, listed_ids](const Call& call, Fields& f) {
        if (!linear(f, now())) return f.failure();
        const auto inst = symbol_of(f, true);
        const auto ref = order_ref(f);
        if (f.failed()) return f.failure();
        auto canceled = market.cancel(call.account, inst->symbol, *ref);
        // A conditional order: untriggered it is cancelled as it rests, triggered its order.
        const auto stop = canceled.ok() ? std::nullopt : stop_order(call.account, *ref);
        if (stop && stop->symbol == inst->symbol) {
          if (stop->is_open()) {
            if (market.cancel_conditional(call.account, {stop->id, {}}).ok()) {
              return ok(json::object{{"orderId", std::to_string(stop->id)},
                                     {"orderLinkId", stop->client_id}},
                        now());
            }
          } else if (stop->child_order_id != 0) {
            canceled = market.cancel(call.account, inst->symbol, {stop->child_order_id, {}});
          }
        }
        if (!canceled.ok()) return refuse(110001, "order not exists or too late to cancel", now());
        const auto [id, link] = listed_ids(*canceled);
        return ok(json::object{{"orderId", id}, {"orderLinkId", link}}, now());
      });

  add("POST", "/v5/order/cancel-all", Access::signed_,
      [this, symbol_of, stop_order, listed_ids](const Call& call, Fields& f) {
        if (!linear(f, now())) return f.failure();
        // The linear category needs a symbol, base coin or settle coin; only the symbol is
        // served here.
        const auto inst = symbol_of(f, true);
        if (f.failed()) return f.failure();
        json::array list;
        // Nothing to cancel is a success with an empty list.
        for (const auto& o : market.cancel_all(call.account, inst->symbol)) {
          const auto [id, link] = listed_ids(o);
          list.push_back(json::object{{"orderId", id}, {"orderLinkId", link}});
        }
        // Without an orderFilter the linear category cancels conditional orders too.
        for (const auto& c : market.open_conditionals(call.account, inst->symbol)) {
          if (!stop_order(call.account, {c.id, {}})) continue;
          if (market.cancel_conditional(call.account, {c.id, {}}).ok()) {
            list.push_back(
                json::object{{"orderId", std::to_string(c.id)}, {"orderLinkId", c.client_id}});
          }
        }
        return ok(json::object{{"list", std::move(list)}, {"success", "1"}}, now());
      });

  // GET /v5/order/realtime (https://bybit-exchange.github.io/docs/v5/order/open-order): the open
  // orders, or with openOnly=1 the closed ones (Cancelled, Filled), narrowed to one order by
  // orderId, else orderLinkId (a regular order; conditional ones are listed only in full). This
  // stand-in keeps no list of closed orders apart from the orders themselves, so openOnly=1 needs
  // orderId or orderLinkId.
  add("GET", "/v5/order/realtime", Access::signed_,
      [this, symbol_of, trigger_of, stop_order, listed_ids](const Call& call, Fields& f) {
        if (!linear(f, now())) return f.failure();
        const auto inst = symbol_of(f, true);
        const auto order_id = f.text("orderId");
        const auto link_id = f.text("orderLinkId");
        const auto open_only = f.integer("openOnly").value_or(0);
        if (f.failed()) return f.failure();
        if (open_only != 0 && open_only != 1) {
          return refuse(10001, "params error: openOnly invalid", now());
        }
        std::optional<OrderRef> only;
        if (order_id) {
          only = OrderRef{parse_whole(*order_id).value_or(-1), {}};
        } else if (link_id) {
          only = OrderRef{0, *link_id};
        }
        if (open_only == 1 && !only) {
          return refuse(10001, "params error: orderId or orderLinkId is required with openOnly",
                        now());
        }
        json::array list;
        const auto order_row = [&](const Order& o) {
          const bool market_type = o.type == OrderType::market;
          const auto [id, link] = listed_ids(o);
          return json::object{
              {"orderId", id},
              {"orderLinkId", link},
              {"symbol", o.symbol},
              {"price", market_type ? std::string("0") : price_text(o.price, *inst)},
              {"qty", qty_text(o.qty, *inst)},
              {"side", side_name(o.side)},
              {"positionIdx", 0},
              {"orderStatus", status_name(o)},
              {"avgPrice", o.executed > 0 ? price_text(o.avg_price(), *inst) : std::string("0")},
              {"leavesQty", qty_text(o.qty - o.executed, *inst)},
              {"cumExecQty", qty_text(o.executed, *inst)},
              {"cumExecValue", format_trimmed(o.cum_quote)},
              {"timeInForce", o.type == OrderType::limit_maker ? "PostOnly" : o.time_in_force},
              {"orderType", market_type ? "Market" : "Limit"},
              {"stopOrderType", ""},
              {"triggerPrice", "0"},
              {"takeProfit", "0"},
              {"stopLoss", "0"},
              {"reduceOnly", o.reduce_only},
              {"closeOnTrigger", false},
              {"createdTime", std::to_string(o.time)},
              {"updatedTime", std::to_string(o.update_time)}};
        };
        if (only) {
          const auto o = market.order(call.account, inst->symbol, *only);
          if (o && o->is_open() == (open_only == 0)) list.push_back(order_row(*o));
          return ok(
              json::object{
                  {"category", "linear"}, {"list", std::move(list)}, {"nextPageCursor", ""}},
              now());
        }
        for (const auto& o : market.open_orders(call.account, inst->symbol)) {
          list.push_back(order_row(o));
        }
        // Conditional orders wait untriggered, listed with the order they will place.
        for (const auto& c : market.open_conditionals(call.account, inst->symbol)) {
          if (!stop_order(call.account, {c.id, {}})) continue;
          const bool limit =
              c.type == OrderType::stop_limit || c.type == OrderType::take_profit_limit;
          const bool stop = c.type == OrderType::stop_market || c.type == OrderType::stop_limit;
          // A buy stop and a sell take-profit wait for a rise.
          const bool rising = stop == (c.side == Side::buy);
          list.push_back(
              json::object{{"orderId", std::to_string(c.id)},
                           {"orderLinkId", c.client_id},
                           {"symbol", c.symbol},
                           {"price", limit ? price_text(c.price, *inst) : std::string("0")},
                           {"qty", qty_text(c.qty, *inst)},
                           {"side", side_name(c.side)},
                           {"positionIdx", 0},
                           {"orderStatus", "Untriggered"},
                           {"avgPrice", "0"},
                           {"leavesQty", qty_text(c.qty, *inst)},
                           {"cumExecQty", "0"},
                           {"cumExecValue", "0"},
                           {"timeInForce", c.time_in_force},
                           {"orderType", limit ? "Limit" : "Market"},
                           {"stopOrderType", "Stop"},
                           {"triggerPrice", price_text(c.trigger, *inst)},
                           {"triggerDirection", rising ? 1 : 2},
                           {"triggerBy", price_kind_name(c.trigger_by)},
                           {"takeProfit", "0"},
                           {"stopLoss", "0"},
                           {"reduceOnly", c.reduce_only},
                           {"closeOnTrigger", false},
                           {"createdTime", std::to_string(c.create_time)},
                           {"updatedTime", std::to_string(c.update_time)}});
        }
        // The position's own stop and target wait as untriggered conditional market orders
        // without a link id.
        Protection p;
        {
          std::lock_guard lock(mutex);
          auto it = protection.find({call.account, inst->symbol});
          if (it != protection.end()) p = it->second;
        }
        for (const auto& [id, kind] :
             {std::pair{p.take_profit_id, "TakeProfit"}, std::pair{p.stop_loss_id, "StopLoss"}}) {
          if (trigger_of(call.account, id) == 0) continue;
          const auto c = market.conditional(call.account, {id, {}});
          list.push_back(json::object{{"orderId", std::to_string(c->id)},
                                      {"orderLinkId", ""},
                                      {"symbol", c->symbol},
                                      {"price", "0"},
                                      {"qty", "0"},
                                      {"side", side_name(c->side)},
                                      {"positionIdx", 0},
                                      {"orderStatus", "Untriggered"},
                                      {"cumExecQty", "0"},
                                      {"orderType", "Market"},
                                      {"stopOrderType", kind},
                                      {"triggerPrice", price_text(c->trigger, *inst)},
                                      {"reduceOnly", true},
                                      {"closeOnTrigger", true},
                                      {"createdTime", std::to_string(c->create_time)},
                                      {"updatedTime", std::to_string(c->update_time)}});
        }
        return ok(
            json::object{{"category", "linear"}, {"list", std::move(list)}, {"nextPageCursor", ""}},
            now());
      });

  add("GET", "/v5/position/list", Access::signed_,
      [this, symbol_of, position_of, trigger_of](const Call& call, Fields& f) {
        if (!linear(f, now())) return f.failure();
        const auto inst = symbol_of(f, false);
        const auto settle = f.text("settleCoin");
        if (f.failed()) return f.failure();
        if (!inst && !settle) {
          return refuse(10001, "params error: symbol or settleCoin is required", now());
        }
        std::vector<Instrument> wanted;
        if (inst) {
          wanted.push_back(*inst);
        } else {
          for (const auto& i : market.instruments()) {
            if (position_of(call.account, i.symbol).amount != 0) wanted.push_back(i);
          }
        }
        json::array list;
        for (const auto& i : wanted) {
          const auto p = position_of(call.account, i.symbol);
          const Fixed mark = market.mark(i.symbol).value_or(0);
          const Fixed size = abs_fixed(p.amount);
          const Fixed upl = p.amount == 0 ? 0 : mul(mark - p.entry, p.amount);
          // A one-way position's liquidation price, roughly: the entry moved by 1/leverage.
          const Fixed liq = p.amount == 0  ? 0
                            : p.amount > 0 ? p.entry - div(p.entry, p.leverage * kOne)
                                           : p.entry + div(p.entry, p.leverage * kOne);
          Protection guard;
          {
            std::lock_guard lock(mutex);
            auto it = protection.find({call.account, i.symbol});
            if (it != protection.end()) guard = it->second;
          }
          const Fixed tp = p.amount == 0 ? 0 : trigger_of(call.account, guard.take_profit_id);
          const Fixed sl = p.amount == 0 ? 0 : trigger_of(call.account, guard.stop_loss_id);
          // A flat one-way position is still listed, with an empty side and size 0.
          list.push_back(
              json::object{{"positionIdx", 0},
                           {"riskId", 1},
                           {"riskLimitValue", "2000000"},
                           {"symbol", i.symbol},
                           {"side", p.amount > 0   ? "Buy"
                                    : p.amount < 0 ? "Sell"
                                                   : ""},
                           {"size", qty_text(size, i)},
                           {"avgPrice", price_text(p.entry, i)},
                           {"positionValue", format_trimmed(mul(size, p.entry))},
                           {"tradeMode", 0},
                           {"autoAddMargin", 0},
                           {"positionStatus", "Normal"},
                           {"leverage", std::to_string(p.leverage)},
                           {"markPrice", price_text(mark, i)},
                           {"liqPrice", p.amount == 0 ? std::string("") : price_text(liq, i)},
                           {"bustPrice", p.amount == 0 ? std::string("") : price_text(liq, i)},
                           {"tpslMode", "Full"},
                           {"takeProfit", price_text(tp, i)},
                           {"stopLoss", price_text(sl, i)},
                           {"trailingStop", "0"},
                           {"unrealisedPnl", format_trimmed(upl)},
                           {"curRealisedPnl", "0"},
                           {"cumRealisedPnl", "0"},
                           {"adlRankIndicator", p.amount == 0 ? 0 : 2},
                           {"isReduceOnly", false},
                           {"createdTime", std::to_string(p.update_time)},
                           {"updatedTime", std::to_string(p.update_time)},
                           {"seq", 1}});
        }
        return ok(
            json::object{{"category", "linear"}, {"list", std::move(list)}, {"nextPageCursor", ""}},
            now());
      });

  add("POST", "/v5/position/set-leverage", Access::signed_,
      [this, symbol_of, position_of](const Call& call, Fields& f) {
        if (!linear(f, now())) return f.failure();
        const auto inst = symbol_of(f, true);
        const auto buy = f.decimal("buyLeverage", true);
        const auto sell = f.decimal("sellLeverage", true);
        if (f.failed()) return f.failure();
        // One-way mode: both sides carry one leverage. Whole leverages only here.
        if (*buy != *sell)
          return refuse(10001, "params error: buy leverage must equal sell leverage", now());
        if (*buy % kOne != 0) return refuse(10001, "params error: leverage invalid", now());
        const int leverage = static_cast<int>(*buy / kOne);
        if (position_of(call.account, inst->symbol).leverage == leverage) {
          return refuse(110043, "leverage not modified", now());
        }
        const auto set = market.set_leverage(call.account, inst->symbol, leverage);
        if (!set.ok()) return refusal_answer(set.refusal(), now());
        return ok(json::object{}, now());
      });

  add("POST", "/v5/position/trading-stop", Access::signed_,
      [this, symbol_of](const Call& call, Fields& f) {
        if (!linear(f, now())) return f.failure();
        const auto inst = symbol_of(f, true);
        const auto mode = f.text("tpslMode", true);
        const auto index = f.integer("positionIdx", true);
        const auto take_profit = f.decimal("takeProfit");
        const auto stop_loss = f.decimal("stopLoss");
        const auto tp_by = f.text("tpTriggerBy");
        const auto sl_by = f.text("slTriggerBy");
        if (f.failed()) return f.failure();
        if (*mode != "Full")
          return refuse(10001, "params error: only tpslMode Full is served here", now());
        if (*index != 0)
          return refuse(10001, "params error: position idx not match position mode", now());
        const auto tp_kind = price_kind(tp_by);
        const auto sl_kind = price_kind(sl_by);
        if (!tp_kind || !sl_kind) {
          return refuse(10001, "params error: trigger price type invalid", now());
        }
        if (auto refused =
                protect(call.account, inst->symbol, take_profit, stop_loss, *tp_kind, *sl_kind)) {
          return *refused;
        }
        return ok(json::object{}, now());
      });

  add("GET", "/v5/position/closed-pnl", Access::signed_,
      [this, symbol_of](const Call& call, Fields& f) {
        if (!linear(f, now())) return f.failure();
        const auto inst = symbol_of(f, false);
        auto start = f.integer("startTime");
        auto end = f.integer("endTime");
        const auto limit = f.integer("limit").value_or(50);
        if (f.failed()) return f.failure();
        if (limit < 1 || limit > 100) return refuse(10001, "params error: limit invalid", now());
        // "startTime and endTime are not passed: return 7 days by default; only startTime is
        // passed: return range between startTime and startTime+7 days".
        if (!start && !end) {
          end = now();
          start = *end - 7 * kDayMs;
        } else if (start && !end) {
          end = *start + 7 * kDayMs;
        } else if (!start) {
          start = *end - 7 * kDayMs;
        }
        if (*end - *start > 7 * kDayMs) {
          return refuse(10001, "params error: the time range must be within 7 days", now());
        }
        // One record per closing order, from the fills that closed part of a position.
        struct Closed {
          std::string symbol;
          std::int64_t order_id = 0;
          Side side = Side::buy;
          Fixed closed = 0, entry_value = 0, exit_value = 0, pnl = 0;
          int fills = 0;
          std::int64_t first = 0, last = 0;
        };
        std::map<std::int64_t, Closed> by_order;
        const auto acct = market.account(call.account).value_or(Account{});
        for (const auto& t : acct.trades) {
          if (t.fill.closed <= 0 || (inst && t.symbol != inst->symbol)) continue;
          auto& c = by_order[t.order_id];
          if (c.fills == 0) {
            c.symbol = t.symbol;
            c.order_id = t.order_id;
            c.side = t.side;
            c.first = t.time;
          }
          ++c.fills;
          c.closed += t.fill.closed;
          c.entry_value += mul(t.fill.closed, t.fill.closed_entry);
          c.exit_value += mul(t.fill.closed, t.fill.price);
          // After the fees of the closing fills (the stand-in does not share out the opening
          // fills' fees).
          c.pnl += t.fill.realized - t.fill.commission;
          c.last = t.time;
        }
        std::vector<Closed> rows;
        for (auto& [id, c] : by_order) {
          if (c.last >= *start && c.last <= *end) rows.push_back(c);
        }
        std::stable_sort(rows.begin(), rows.end(),
                         [](const Closed& a, const Closed& b) { return a.last > b.last; });
        if (rows.size() > static_cast<std::size_t>(limit))
          rows.resize(static_cast<std::size_t>(limit));
        json::array list;
        for (const auto& c : rows) {
          const auto i = instrument(c.symbol).value_or(Instrument{});
          const auto o = market.order(call.account, c.symbol, {c.order_id, {}});
          list.push_back(
              json::object{{"symbol", c.symbol},
                           {"orderId", std::to_string(c.order_id)},
                           {"side", side_name(c.side)},
                           {"qty", qty_text(o ? o->qty : c.closed, i)},
                           {"orderPrice", price_text(o ? o->price : 0, i)},
                           {"orderType", o && o->type != OrderType::market ? "Limit" : "Market"},
                           {"execType", "Trade"},
                           {"closedSize", qty_text(c.closed, i)},
                           {"cumEntryValue", format_trimmed(c.entry_value)},
                           {"avgEntryPrice", price_text(div(c.entry_value, c.closed), i)},
                           {"cumExitValue", format_trimmed(c.exit_value)},
                           {"avgExitPrice", price_text(div(c.exit_value, c.closed), i)},
                           {"closedPnl", format_fixed(c.pnl, 8)},
                           {"fillCount", std::to_string(c.fills)},
                           {"leverage", "10"},
                           {"createdTime", std::to_string(c.first)},
                           {"updatedTime", std::to_string(c.last)}});
        }
        return ok(
            json::object{{"category", "linear"}, {"list", std::move(list)}, {"nextPageCursor", ""}},
            now());
      });

  add("GET", "/v5/account/wallet-balance", Access::signed_, [this](const Call& call, Fields& f) {
    const auto type = f.text("accountType", true);
    if (f.failed()) return f.failure();
    if (*type != "UNIFIED") return refuse(10001, "accountType only support UNIFIED", now());
    const auto acct = market.account(call.account).value_or(Account{});
    Fixed upl = 0;
    for (const auto& [symbol, p] : acct.positions) {
      if (p.amount != 0) upl += mul(market.mark(symbol).value_or(p.entry) - p.entry, p.amount);
    }
    const std::string wallet = format_fixed(acct.wallet, 8);
    const std::string equity = format_fixed(acct.wallet + upl, 8);
    json::array coins{json::object{{"coin", "USDT"},
                                   {"equity", equity},
                                   {"usdValue", equity},
                                   {"walletBalance", wallet},
                                   {"unrealisedPnl", format_fixed(upl, 8)},
                                   {"cumRealisedPnl", "0"},
                                   {"locked", "0"},
                                   {"borrowAmount", "0.000000000000000000"},
                                   {"availableToWithdraw", ""},
                                   {"marginCollateral", true},
                                   {"collateralSwitch", true}}};
    json::array list{json::object{{"accountType", "UNIFIED"},
                                  {"totalEquity", equity},
                                  {"totalWalletBalance", wallet},
                                  {"totalMarginBalance", equity},
                                  {"totalAvailableBalance", equity},
                                  {"totalPerpUPL", format_fixed(upl, 8)},
                                  {"coin", std::move(coins)}}};
    return ok(json::object{{"list", std::move(list)}}, now());
  });

  // Every linear contract's ticker (https://bybit-exchange.github.io/docs/v5/market/tickers):
  // result {category, list: [{symbol, lastPrice, prevPrice24h, highPrice24h, lowPrice24h,
  // volume24h (base), turnover24h (quote)}]}, all strings. The 24 h figures are those of the
  // day's bar of the candle series, so a ticker and the klines agree.
  add("GET", "/v5/market/tickers", Access::open, [this](const Call&, Fields& f) {
    if (!linear(f, now())) return f.failure();
    const auto wanted = f.text("symbol");
    if (f.failed()) return f.failure();
    const auto t = now();
    const auto day = t - t % kDayMs;
    json::array list;
    for (const auto& inst : market.instruments()) {
      if (wanted && inst.symbol != *wanted) continue;
      const auto b = series_bar(series_centre(market.mark(inst.symbol)), inst.tick, day, kDayMs);
      list.push_back(json::object{{"symbol", inst.symbol},
                                  {"lastPrice", format_trimmed(b.close)},
                                  {"prevPrice24h", format_trimmed(b.open)},
                                  {"highPrice24h", format_trimmed(b.high)},
                                  {"lowPrice24h", format_trimmed(b.low)},
                                  {"volume24h", format_trimmed(b.volume)},
                                  {"turnover24h", format_trimmed(mul(b.volume, b.close))}});
    }
    return ok(json::object{{"category", "linear"}, {"list", std::move(list)}}, t);
  });

  // Public klines, newest first under result.list: [startTime, open, high, low, close, volume
  // (base coin), turnover (quote)], all strings, the bar still forming included. "start" and
  // "end" bound the start times; at most 1000 (200 by default). Without a category Bybit takes
  // linear.
  add("GET", "/v5/market/kline", Access::open, [this, symbol_of](const Call&, Fields& f) {
    if (f.object().contains("category") && !linear(f, now())) return f.failure();
    const auto inst = symbol_of(f, true);
    const auto interval = f.text("interval", true);
    const auto start = f.integer("start");
    const auto end = f.integer("end");
    const auto limit = f.integer("limit");
    if (f.failed()) return f.failure();
    const auto grid = bybit_interval(*interval);
    if (!grid) return refuse(10001, "params error: interval invalid", now());
    const auto n = limit.value_or(200);
    if (n < 1 || n > 1000) return refuse(10001, "params error: limit invalid", now());
    const auto t = now();
    const auto centre = series_centre(market.mark(inst->symbol));
    json::array list;
    for (const auto open :
         bar_opens(*grid, start.value_or(std::numeric_limits<std::int64_t>::min()),
                   std::min(t, end.value_or(t)), n)) {
      const auto b = series_bar(centre, inst->tick, open, grid->step_ms);
      list.push_back(json::array{std::to_string(open), format_trimmed(b.open),
                                 format_trimmed(b.high), format_trimmed(b.low),
                                 format_trimmed(b.close), format_trimmed(b.volume),
                                 format_trimmed(mul(b.volume, b.close))});
    }
    return ok(json::object{{"category", "linear"}, {"symbol", inst->symbol}, {"list", list}}, t);
  });

  return routes;
}

}  // namespace ht::testbed::bybit
