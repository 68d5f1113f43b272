// Bitget v2 REST routes for USDT-margined futures (and the demo SUSDT ones), as Bitget's v2
// documentation lists them. Where the documentation leaves a behaviour open, the choice made here
// is said next to it.

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "testbed/bitget/state.h"
#include "testbed/candle_series.h"
#include "testbed/closed_positions.h"

namespace ht::testbed::bitget {
namespace json = boost::json;

namespace {

// "priceEndStep": the tick in units of the last price place, so that pricePlace 1 with
// priceEndStep 5 accepts 10.0 and 10.5 only.
std::string price_end_step(Fixed tick) {
  Fixed place = kOne;
  for (int i = 0; i < decimals_of(tick); ++i) place /= 10;
  return std::to_string(tick / place);
}

std::string upper(std::string text) {
  for (auto& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string coin_of(const std::string& product) {
  return product == "SUSDT-FUTURES" ? "SUSDT" : "USDT";
}

Answer order_refusal(Refusal refusal, std::int64_t now) {
  switch (refusal) {
    case Refusal::duplicate_client_id:
      return refuse("40786", "Duplicate clientOid", now);
    case Refusal::insufficient_margin:
    case Refusal::insufficient_balance:
      return refuse("40762", "The order amount exceeds the balance", now);
    case Refusal::quantity_off_step:
    case Refusal::quantity_out_of_range:
      return refuse("40808", "Parameter verification exception size checkScale error", now);
    case Refusal::price_off_tick:
      return refuse("40808", "Parameter verification exception price checkScale error", now);
    case Refusal::reduce_only_rejected:
      return refuse("22002", "No position to close", now);
    default:
      break;
  }
  return refuse("40017", "Parameter verification failed", now);
}

// Bitget's futures candle granularities. Six hours and longer open at midnight in UTC+8 unless
// spelled with "utc"; a week opens on a Monday. Months are not served here.
std::optional<BarGrid> bitget_granularity(const std::string& granularity) {
  static const std::pair<const char*, BarGrid> known[] = {{"1m", {kMinuteMs, 0}},
                                                          {"3m", {3 * kMinuteMs, 0}},
                                                          {"5m", {5 * kMinuteMs, 0}},
                                                          {"15m", {15 * kMinuteMs, 0}},
                                                          {"30m", {30 * kMinuteMs, 0}},
                                                          {"1H", {kHourMs, 0}},
                                                          {"4H", {4 * kHourMs, 0}},
                                                          {"6H", {6 * kHourMs, kUtc8Ms}},
                                                          {"12H", {12 * kHourMs, kUtc8Ms}},
                                                          {"1D", {kDayMs, kUtc8Ms}},
                                                          {"3D", {3 * kDayMs, kUtc8Ms}},
                                                          {"1W", {7 * kDayMs, kMondayMs + kUtc8Ms}},
                                                          {"6Hutc", {6 * kHourMs, 0}},
                                                          {"12Hutc", {12 * kHourMs, 0}},
                                                          {"1Dutc", {kDayMs, 0}},
                                                          {"3Dutc", {3 * kDayMs, 0}},
                                                          {"1Wutc", {7 * kDayMs, kMondayMs}}};
  for (const auto& [name, grid] : known) {
    if (granularity == name) return grid;
  }
  return std::nullopt;
}

}  // namespace

std::vector<Route> State::routes() {
  std::vector<Route> routes;
  auto add = [this, &routes](const char* method, const char* path, Access access,
                             std::function<Answer(const Call&, Fields&)> handle) {
    routes.push_back({method, path, access, [this, handle](const Call& call) {
                        auto f = read_fields(call, field_refusal());
                        if (!f) return refuse("40017", "Parameter verification failed", now());
                        return handle(call, *f);
                      }});
  };
  // The symbol and its product type (matched without letter case, as Bitget takes
  // "usdt-futures" too), and the margin coin where the route takes one.
  auto contract_of = [this](Fields& f, bool with_coin) -> std::optional<Instrument> {
    const auto symbol = f.text("symbol", true);
    const auto product = f.text("productType", true);
    const auto coin = with_coin ? f.text("marginCoin", true) : std::optional<std::string>();
    if (f.failed()) return std::nullopt;
    auto inst = instrument(*symbol);
    if (!inst || product_of(*symbol) != upper(*product)) {
      f.refuse(refuse("40034", "Parameter does not exist", now()));
      return std::nullopt;
    }
    if (with_coin && upper(*coin) != coin_of(product_of(*symbol))) {
      f.refuse(refuse("40017", "Parameter verification failed marginCoin", now()));
      return std::nullopt;
    }
    return inst;
  };
  auto pos_mode = [this](const std::string& account, const std::string& symbol) {
    return hedge_mode(account, product_of(symbol)) ? "hedge_mode" : "one_way_mode";
  };
  auto position_of = [this](const std::string& account, const std::string& symbol) {
    const auto acct = market.account(account).value_or(Account{});
    auto it = acct.positions.find(symbol);
    return it == acct.positions.end() ? Position{} : it->second;
  };

  add("GET", "/api/v2/mix/market/contracts", Access::open, [this](const Call&, Fields& f) {
    const auto product = f.text("productType", true);
    const auto wanted = f.text("symbol");
    if (f.failed()) return f.failure();
    std::map<std::string, Instrument> all;
    {
      std::lock_guard lock(mutex);
      all = instruments;
    }
    json::array data;
    // A symbol the product does not list gives an empty list.
    for (const auto& [symbol, inst] : all) {
      if (product_of(symbol) != upper(*product) || (wanted && symbol != *wanted)) continue;
      data.push_back(json::object{{"symbol", symbol},
                                  {"baseCoin", inst.base},
                                  {"quoteCoin", coin_of(product_of(symbol))},
                                  {"supportMarginCoins", json::array{coin_of(product_of(symbol))}},
                                  {"pricePlace", std::to_string(decimals_of(inst.tick))},
                                  {"priceEndStep", price_end_step(inst.tick)},
                                  {"volumePlace", std::to_string(decimals_of(inst.step))},
                                  {"sizeMultiplier", format_trimmed(inst.step)},
                                  {"minTradeNum", format_trimmed(inst.min_qty)},
                                  {"symbolType", "perpetual"},
                                  {"symbolStatus", "normal"}});
    }
    return ok(std::move(data), now());
  });

  add("POST", "/api/v2/mix/order/place-order", Access::signed_,
      [this, contract_of, position_of](const Call& call, Fields& f) {
        const auto inst = contract_of(f, true);
        const auto mode = f.text("marginMode", true);
        const auto side = f.text("side", true);
        const auto type = f.text("orderType", true);
        const auto size = f.decimal("size", true);
        const auto price = f.decimal("price");
        const auto client = f.text("clientOid");
        const auto reduce = f.text("reduceOnly");
        const auto trade_side = f.text("tradeSide");
        const auto sl = f.decimal("presetStopLossPrice");
        const auto tp = f.decimal("presetStopSurplusPrice");
        if (f.failed()) return f.failure();
        if (*mode != "crossed" && *mode != "isolated") {
          return refuse("40017", "Parameter verification failed marginMode", now());
        }
        if (*side != "buy" && *side != "sell") {
          return refuse("40017", "Parameter verification failed side", now());
        }
        // One-way mode: buy or sell, the trade side is not read. Hedge mode: "open" or "close"
        // with the side of the position it opens or closes ("buy" + "close" closes a long).
        const bool hedge = hedge_mode(call.account, product_of(inst->symbol));
        if (hedge && trade_side != "open" && trade_side != "close") {
          return refuse("40774",
                        "The order type for unilateral position must also be the unilateral "
                        "position type.",
                        now());
        }
        const bool closing = hedge && trade_side == "close";
        // The matching model nets a symbol's position, so the stand-in's hedge account holds
        // one side of a symbol at a time: opening the other side is refused.
        const auto held = position_of(call.account, inst->symbol).amount;
        if (hedge && !closing && (*side == "buy" ? held < 0 : held > 0)) {
          return refuse("40774", "The stand-in holds one side of a symbol in hedge mode", now());
        }
        if (closing && (*side == "buy" ? held <= 0 : held >= 0)) {
          return refuse("22002", "No position to close", now());
        }
        if (*type != "market" && *type != "limit") {
          return refuse("40017", "Parameter verification failed orderType", now());
        }
        if (*type == "limit" && !price)
          return refuse("40017", "Parameter price cannot be empty", now());
        if (reduce && *reduce != "YES" && *reduce != "NO") {
          return refuse("40017", "Parameter verification failed reduceOnly", now());
        }
        // The model's side: closing a long sells.
        const bool buy = (*side == "buy") != closing;
        const Fixed base = *type == "market" ? market.mark(inst->symbol).value_or(0) : *price;
        if (sl && (buy ? *sl >= base : *sl <= base)) {
          return refuse("40915", "The stop loss price is on the wrong side of the price", now());
        }
        if (tp && (buy ? *tp <= base : *tp >= base)) {
          return refuse("40915", "The take profit price is on the wrong side of the price", now());
        }
        NewOrder n;
        n.account = call.account;
        n.symbol = inst->symbol;
        n.side = buy ? Side::buy : Side::sell;
        n.type = *type == "market" ? OrderType::market : OrderType::limit;
        n.qty = size;
        if (*type == "limit") n.price = price;
        n.time_in_force = *type == "market" ? "IOC" : "GTC";
        // "reduceOnly" applies in one-way mode only.
        n.reduce_only = closing || (!hedge && reduce == "YES");
        n.client_id = client.value_or("");
        const auto placed = market.place(n);
        if (!placed.ok()) return order_refusal(placed.refusal(), now());
        // The preset stop and target become the position's plans once the order has filled.
        auto protect = [this, account = call.account, symbol = inst->symbol, sl, tp] {
          if (sl) (void)place_plan(account, symbol, "pos_loss", *sl);
          if (tp) (void)place_plan(account, symbol, "pos_profit", *tp);
        };
        if (sl || tp) {
          const auto now_order = market.order(call.account, inst->symbol, {placed->id, {}});
          if (now_order && now_order->status == OrderStatus::filled) {
            protect();
          } else {
            on_fill.add(placed->id, protect);
          }
        }
        return ok(
            json::object{{"orderId", std::to_string(placed->id)}, {"clientOid", placed->client_id}},
            now());
      });

  add("POST", "/api/v2/mix/order/cancel-order", Access::signed_,
      [this, contract_of](const Call& call, Fields& f) {
        const auto inst = contract_of(f, false);
        const auto id = f.text("orderId");
        const auto client = f.text("clientOid");
        if (f.failed()) return f.failure();
        if (!id && !client)
          return refuse("40017", "Parameter orderId or clientOid cannot be empty", now());
        OrderRef ref;
        if (id) ref.id = parse_whole(*id).value_or(-1);
        ref.client_id = client.value_or("");
        const auto canceled = market.cancel(call.account, inst->symbol, ref);
        if (!canceled.ok()) return refuse("40768", "Order does not exist", now());
        return ok(json::object{{"orderId", std::to_string(canceled->id)},
                               {"clientOid", canceled->client_id}},
                  now());
      });

  add("POST", "/api/v2/mix/order/cancel-all-orders", Access::signed_,
      [this, contract_of](const Call& call, Fields& f) {
        const auto inst = contract_of(f, true);
        if (f.failed()) return f.failure();
        json::array done;
        // Nothing to cancel is a success with empty lists.
        for (const auto& o : market.cancel_all(call.account, inst->symbol)) {
          done.push_back(
              json::object{{"orderId", std::to_string(o.id)}, {"clientOid", o.client_id}});
        }
        return ok(json::object{{"successList", std::move(done)}, {"failureList", json::array{}}},
                  now());
      });

  add("GET", "/api/v2/mix/order/orders-pending", Access::signed_,
      [this, contract_of](const Call& call, Fields& f) {
        const auto inst = contract_of(f, false);
        if (f.failed()) return f.failure();
        json::array rows;
        for (const auto& o : market.open_orders(call.account, inst->symbol)) {
          rows.push_back(json::object{
              {"symbol", o.symbol},
              {"orderId", std::to_string(o.id)},
              {"clientOid", o.client_id},
              {"size", format_trimmed(o.qty)},
              {"baseVolume", format_trimmed(o.executed)},
              {"price", o.type == OrderType::market ? std::string() : format_trimmed(o.price)},
              {"side", o.side == Side::buy ? "buy" : "sell"},
              {"orderType", o.type == OrderType::market ? "market" : "limit"},
              {"status", o.status == OrderStatus::partially_filled ? "partially_filled" : "live"},
              {"force", "gtc"},
              {"reduceOnly", o.reduce_only ? "YES" : "NO"},
              {"marginMode", "crossed"},
              {"cTime", std::to_string(o.time)},
              {"uTime", std::to_string(o.update_time)}});
        }
        // Bitget answers a null list when nothing is pending.
        json::value list = rows.empty() ? json::value(nullptr) : json::value(std::move(rows));
        return ok(json::object{{"entrustedList", std::move(list)}, {"endId", nullptr}}, now());
      });

  // GET /api/v2/mix/order/detail (https://www.bitget.com/api-doc/contract/trade/Get-Order-Details):
  // one order by orderId or clientOid, pending or done; its "state" is "live",
  // "partially_filled", "filled" or "canceled" and baseVolume what has filled.
  add("GET", "/api/v2/mix/order/detail", Access::signed_,
      [this, contract_of](const Call& call, Fields& f) {
        const auto inst = contract_of(f, false);
        const auto order_id = f.text("orderId");
        const auto client = f.text("clientOid");
        if (f.failed()) return f.failure();
        if (!order_id && !client) {
          return refuse("40019", "Parameter orderId or clientOid cannot be empty", now());
        }
        OrderRef ref;
        if (order_id) ref.id = parse_whole(*order_id).value_or(-1);
        ref.client_id = client.value_or("");
        const auto o = market.order(call.account, inst->symbol, ref);
        if (!o) return refuse("40768", "Order does not exist", now());
        const char* state = o->status == OrderStatus::filled             ? "filled"
                            : o->status == OrderStatus::partially_filled ? "partially_filled"
                            : o->is_open()                               ? "live"
                                                                         : "canceled";
        return ok(
            json::object{
                {"symbol", o->symbol},
                {"size", format_trimmed(o->qty)},
                {"orderId", std::to_string(o->id)},
                {"clientOid", o->client_id},
                {"baseVolume", format_trimmed(o->executed)},
                {"priceAvg", o->executed > 0 ? format_trimmed(o->avg_price()) : std::string()},
                {"price", o->type == OrderType::market ? std::string() : format_trimmed(o->price)},
                {"state", state},
                {"side", o->side == Side::buy ? "buy" : "sell"},
                {"force", "gtc"},
                {"orderType", o->type == OrderType::market ? "market" : "limit"},
                {"reduceOnly", o->reduce_only ? "YES" : "NO"},
                {"marginMode", "crossed"},
                {"cTime", std::to_string(o->time)},
                {"uTime", std::to_string(o->update_time)}},
            now());
      });

  add("POST", "/api/v2/mix/order/place-tpsl-order", Access::signed_,
      [this, contract_of, position_of](const Call& call, Fields& f) {
        const auto inst = contract_of(f, true);
        const auto plan = f.text("planType", true);
        const auto trigger = f.decimal("triggerPrice", true);
        const auto trigger_type = f.text("triggerType");
        const auto hold = f.text("holdSide", true);
        if (f.failed()) return f.failure();
        // Only the position's own stop and target are served here.
        if (*plan != "pos_loss" && *plan != "pos_profit") {
          return refuse("40017", "Parameter verification failed planType", now());
        }
        if (trigger_type && *trigger_type != "mark_price" && *trigger_type != "fill_price") {
          return refuse("40017", "Parameter verification failed triggerType", now());
        }
        // "buy"/"sell" name the position in one-way mode, "long"/"short" in hedge mode.
        const auto p = position_of(call.account, inst->symbol);
        if (p.amount != 0 && *hold != hold_side(call.account, inst->symbol, p.amount > 0)) {
          return refuse("40017", "Parameter verification failed holdSide", now());
        }
        auto placed = place_plan(call.account, inst->symbol, *plan, *trigger);
        if (auto* refusal = std::get_if<Answer>(&placed)) return *refusal;
        return ok(json::object{{"orderId", std::to_string(std::get<Plan>(placed).conditional_id)},
                               {"clientOid", ""}},
                  now());
      });

  add("GET", "/api/v2/mix/order/orders-plan-pending", Access::signed_,
      [this, contract_of](const Call& call, Fields& f) {
        const auto inst = contract_of(f, false);
        const auto type = f.text("planType", true);
        if (f.failed()) return f.failure();
        if (*type != "profit_loss" && *type != "normal_plan") {
          return refuse("40017", "Parameter verification failed planType", now());
        }
        std::vector<Plan> mine;
        {
          std::lock_guard lock(mutex);
          for (const auto& [id, p] : plans) {
            if (p.account == call.account && p.symbol == inst->symbol) mine.push_back(p);
          }
        }
        json::array rows;
        // No ordinary trigger plans are served, so "normal_plan" lists nothing.
        for (const auto& p : mine) {
          if (*type != "profit_loss") break;
          const auto c = market.conditional(call.account, {p.conditional_id, {}});
          if (!c || !c->is_open()) continue;
          rows.push_back(json::object{{"orderId", std::to_string(p.conditional_id)},
                                      {"symbol", p.symbol},
                                      {"planType", p.plan_type},
                                      {"holdSide", p.hold_side},
                                      {"triggerPrice", format_trimmed(p.trigger)},
                                      {"triggerType", "mark_price"},
                                      {"planStatus", "live"},
                                      {"cTime", std::to_string(p.created)}});
        }
        json::value list = rows.empty() ? json::value(nullptr) : json::value(std::move(rows));
        return ok(json::object{{"entrustedList", std::move(list)}, {"endId", nullptr}}, now());
      });

  add("POST", "/api/v2/mix/order/cancel-plan-order", Access::signed_,
      [this, contract_of](const Call& call, Fields& f) {
        const auto inst = contract_of(f, true);
        if (f.failed()) return f.failure();
        const auto* list = f.object().if_contains("orderIdList");
        if (list == nullptr || !list->is_array()) {
          return refuse("40017", "Parameter orderIdList cannot be empty", now());
        }
        json::array done, failed;
        for (const auto& item : list->as_array()) {
          const auto* id = item.is_object() ? item.as_object().if_contains("orderId") : nullptr;
          const auto number =
              id != nullptr && id->is_string() ? parse_whole(id->as_string()).value_or(0) : 0;
          bool known = false;
          {
            std::lock_guard lock(mutex);
            auto it = plans.find(number);
            known = it != plans.end() && it->second.account == call.account &&
                    it->second.symbol == inst->symbol;
          }
          json::object row{{"orderId", id != nullptr && id->is_string() ? id->as_string() : ""},
                           {"clientOid", ""}};
          if (known && market.cancel_conditional(call.account, {number, {}}).ok()) {
            done.push_back(std::move(row));
          } else {
            row["errorMsg"] = "Order does not exist";
            failed.push_back(std::move(row));
          }
        }
        return ok(
            json::object{{"successList", std::move(done)}, {"failureList", std::move(failed)}},
            now());
      });

  add("GET", "/api/v2/mix/account/account", Access::signed_,
      [this, contract_of, position_of, pos_mode](const Call& call, Fields& f) {
        const auto inst = contract_of(f, true);
        if (f.failed()) return f.failure();
        const auto acct = market.account(call.account).value_or(Account{});
        Fixed upl = 0;
        for (const auto& [symbol, p] : acct.positions) {
          if (p.amount != 0) upl += mul(market.mark(symbol).value_or(p.entry) - p.entry, p.amount);
        }
        const auto coin = coin_of(product_of(inst->symbol));
        return ok(json::object{{"marginCoin", coin},
                               {"locked", "0"},
                               {"available", format_trimmed(acct.wallet)},
                               {"crossedMaxAvailable", format_trimmed(acct.wallet)},
                               {"accountEquity", format_trimmed(acct.wallet + upl)},
                               {"usdtEquity", format_trimmed(acct.wallet + upl)},
                               {"unrealizedPL", format_trimmed(upl)},
                               {"crossedMarginLeverage",
                                std::to_string(position_of(call.account, inst->symbol).leverage)},
                               {"marginMode", "crossed"},
                               {"posMode", pos_mode(call.account, inst->symbol)}},
                  now());
      });

  // "Cannot be called when the user has positions or orders" of the product type.
  add("POST", "/api/v2/mix/account/set-position-mode", Access::signed_,
      [this](const Call& call, Fields& f) {
        const auto product = f.text("productType", true);
        const auto mode = f.text("posMode", true);
        if (f.failed()) return f.failure();
        const auto wanted = upper(*product);
        if (wanted != "USDT-FUTURES" && wanted != "SUSDT-FUTURES") {
          return refuse("40017", "Parameter verification failed productType", now());
        }
        if (*mode != "one_way_mode" && *mode != "hedge_mode") {
          return refuse("40017", "Parameter verification failed posMode", now());
        }
        const auto acct = market.account(call.account).value_or(Account{});
        for (const auto& [symbol, p] : acct.positions) {
          if (product_of(symbol) == wanted &&
              (p.amount != 0 || !market.open_orders(call.account, symbol).empty())) {
            return refuse("40920", "Position or order exists, the position mode cannot be switched",
                          now());
          }
        }
        {
          std::lock_guard lock(mutex);
          if (*mode == "hedge_mode") {
            hedge_accounts.insert({call.account, wanted});
          } else {
            hedge_accounts.erase({call.account, wanted});
          }
        }
        return ok(json::object{{"posMode", *mode}}, now());
      });

  add("POST", "/api/v2/mix/account/set-leverage", Access::signed_,
      [this, contract_of](const Call& call, Fields& f) {
        const auto inst = contract_of(f, true);
        const auto leverage = f.decimal("leverage", true);
        if (f.failed()) return f.failure();
        // Whole leverages only here.
        if (*leverage % kOne != 0 ||
            !market.set_leverage(call.account, inst->symbol, static_cast<int>(*leverage / kOne))
                 .ok()) {
          return refuse("40017", "Parameter verification failed leverage", now());
        }
        const auto text = format_trimmed(*leverage);
        return ok(json::object{{"symbol", inst->symbol},
                               {"marginCoin", coin_of(product_of(inst->symbol))},
                               {"longLeverage", text},
                               {"shortLeverage", text},
                               {"crossMarginLeverage", text},
                               {"marginMode", "crossed"}},
                  now());
      });

  add("GET", "/api/v2/mix/position/single-position", Access::signed_,
      [this, contract_of, position_of, pos_mode](const Call& call, Fields& f) {
        const auto inst = contract_of(f, true);
        if (f.failed()) return f.failure();
        const auto p = position_of(call.account, inst->symbol);
        json::array data;
        // A flat position lists no row.
        if (p.amount != 0) {
          const Fixed mark = market.mark(inst->symbol).value_or(p.entry);
          const Fixed liq = p.amount > 0 ? p.entry - div(p.entry, p.leverage * kOne)
                                         : p.entry + div(p.entry, p.leverage * kOne);
          data.push_back(
              json::object{{"symbol", inst->symbol},
                           {"marginCoin", coin_of(product_of(inst->symbol))},
                           {"holdSide", p.amount > 0 ? "long" : "short"},
                           {"total", format_trimmed(abs_fixed(p.amount))},
                           {"available", format_trimmed(abs_fixed(p.amount))},
                           {"openPriceAvg", format_trimmed(p.entry)},
                           {"leverage", std::to_string(p.leverage)},
                           {"marginMode", "crossed"},
                           {"posMode", pos_mode(call.account, inst->symbol)},
                           {"liquidationPrice", format_trimmed(liq)},
                           {"unrealizedPL", format_trimmed(mul(mark - p.entry, p.amount))},
                           {"markPrice", format_trimmed(mark)},
                           {"cTime", std::to_string(p.update_time)},
                           {"uTime", std::to_string(p.update_time)}});
        }
        return ok(std::move(data), now());
      });

  add("GET", "/api/v2/mix/position/history-position", Access::signed_,
      [this](const Call& call, Fields& f) {
        const auto product = f.text("productType", true);
        const auto symbol = f.text("symbol");
        const auto start = f.integer("startTime");
        const auto end = f.integer("endTime");
        const auto limit = f.integer("limit").value_or(20);
        if (f.failed()) return f.failure();
        if (limit < 1 || limit > 100)
          return refuse("40017", "Parameter verification failed limit", now());
        auto closed = closed_positions(market.account(call.account).value_or(Account{}));
        // Newest first.
        std::stable_sort(closed.begin(), closed.end(),
                         [](const auto& a, const auto& b) { return a.closed_at > b.closed_at; });
        json::array list;
        for (const auto& c : closed) {
          if (product_of(c.symbol) != upper(*product) || (symbol && c.symbol != *symbol)) continue;
          if ((start && c.closed_at < *start) || (end && c.closed_at > *end)) continue;
          if (list.size() >= static_cast<std::size_t>(limit) || c.closed == 0) continue;
          list.push_back(
              json::object{{"symbol", c.symbol},
                           {"marginCoin", coin_of(product_of(c.symbol))},
                           {"holdSide", c.long_side ? "long" : "short"},
                           {"openAvgPrice", format_trimmed(c.entry)},
                           {"closeAvgPrice", format_trimmed(div(c.exit_value, c.closed))},
                           {"marginMode", "crossed"},
                           {"openTotalPos", format_trimmed(c.closed)},
                           {"closeTotalPos", format_trimmed(c.closed)},
                           {"pnl", format_trimmed(c.pnl)},
                           {"netProfit", format_fixed(c.pnl - c.fees, 8)},
                           {"totalFunding", "0"},
                           {"ctime", std::to_string(c.opened)},
                           {"utime", std::to_string(c.closed_at)}});
        }
        return ok(json::object{{"list", std::move(list)}, {"endId", nullptr}}, now());
      });

  add("POST", "/api/v2/mix/order/close-positions", Access::signed_,
      [this, contract_of, position_of](const Call& call, Fields& f) {
        const auto inst = contract_of(f, false);
        if (f.failed()) return f.failure();
        const auto p = position_of(call.account, inst->symbol);
        if (p.amount == 0) return refuse("22002", "No position to close", now());
        NewOrder n;
        n.account = call.account;
        n.symbol = inst->symbol;
        n.side = p.amount > 0 ? Side::sell : Side::buy;
        n.type = OrderType::market;
        n.qty = abs_fixed(p.amount);
        n.reduce_only = true;
        n.time_in_force = "IOC";
        const auto placed = market.place(n);
        if (!placed.ok()) return order_refusal(placed.refusal(), now());
        return ok(json::object{{"successList",
                                json::array{json::object{{"orderId", std::to_string(placed->id)},
                                                         {"clientOid", placed->client_id},
                                                         {"symbol", inst->symbol}}}},
                               {"failureList", json::array{}}},
                  now());
      });

  // Every contract's ticker of a product type
  // (https://www.bitget.com/api-doc/contract/market/Get-All-Symbol-Ticker): rows {symbol, lastPr,
  // open24h, high24h, low24h, baseVolume, quoteVolume, usdtVolume, ts}, all strings. The 24 h
  // figures are those of the day's bar of the candle series, so a ticker and the candles agree.
  add("GET", "/api/v2/mix/market/tickers", Access::open, [this](const Call&, Fields& f) {
    const auto product = f.text("productType", true);
    if (f.failed()) return f.failure();
    std::map<std::string, Instrument> all;
    {
      std::lock_guard lock(mutex);
      all = instruments;
    }
    const auto t = now();
    const auto day = t - t % kDayMs;
    json::array data;
    for (const auto& [symbol, inst] : all) {
      if (product_of(symbol) != upper(*product)) continue;
      const auto b = series_bar(series_centre(market.mark(symbol)), inst.tick, day, kDayMs);
      const auto quote = format_trimmed(mul(b.volume, b.close));
      data.push_back(json::object{{"symbol", symbol},
                                  {"lastPr", format_trimmed(b.close)},
                                  {"open24h", format_trimmed(b.open)},
                                  {"high24h", format_trimmed(b.high)},
                                  {"low24h", format_trimmed(b.low)},
                                  {"baseVolume", format_trimmed(b.volume)},
                                  {"quoteVolume", quote},
                                  {"usdtVolume", quote},
                                  {"ts", std::to_string(t)}});
    }
    return ok(std::move(data), t);
  });

  // Public candles, oldest first: [ts, open, high, low, close, base volume, quote volume], all
  // strings, the bar still forming included. "startTime" and "endTime" bound the open times; at
  // most 1000 (100 by default).
  add("GET", "/api/v2/mix/market/candles", Access::open,
      [this, contract_of](const Call&, Fields& f) {
        const auto inst = contract_of(f, false);
        const auto granularity = f.text("granularity", true);
        const auto start = f.integer("startTime");
        const auto end = f.integer("endTime");
        const auto limit = f.integer("limit");
        if (f.failed()) return f.failure();
        const auto grid = bitget_granularity(*granularity);
        if (!grid) return refuse("40017", "Parameter verification failed granularity", now());
        const auto n = limit.value_or(100);
        if (n < 1 || n > 1000) return refuse("40017", "Parameter verification failed limit", now());
        const auto t = now();
        const auto centre = series_centre(market.mark(inst->symbol));
        auto opens = bar_opens(*grid, start.value_or(std::numeric_limits<std::int64_t>::min()),
                               std::min(t, end.value_or(t)), n);
        std::reverse(opens.begin(), opens.end());
        json::array data;
        for (const auto open : opens) {
          const auto b = series_bar(centre, inst->tick, open, grid->step_ms);
          data.push_back(json::array{std::to_string(open), format_trimmed(b.open),
                                     format_trimmed(b.high), format_trimmed(b.low),
                                     format_trimmed(b.close), format_trimmed(b.volume),
                                     format_trimmed(mul(b.volume, b.close))});
        }
        return ok(std::move(data), t);
      });

  return routes;
}

}  // namespace ht::testbed::bitget
