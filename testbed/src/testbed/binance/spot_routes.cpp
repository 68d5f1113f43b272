// Binance spot REST routes, as the spot API documentation lists them.

#include <fmt/format.h>

#include <algorithm>

#include "testbed/binance/state.h"

namespace ht::testbed::binance {
namespace json = boost::json;

namespace {

// "^[a-zA-Z0-9-_]{1,36}$"
bool valid_spot_client_id(const std::string& id) {
  if (id.empty() || id.size() > 36) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
  });
}

Answer bad_client_id(std::string_view name) {
  return error(-1100, fmt::format("Illegal characters found in parameter '{}'; legal range is "
                                  "'^[a-zA-Z0-9-_]{{1,36}}$'.",
                                  name));
}

std::optional<OrderType> spot_type(const std::string& name) {
  if (name == "MARKET") return OrderType::market;
  if (name == "LIMIT") return OrderType::limit;
  if (name == "LIMIT_MAKER") return OrderType::limit_maker;
  if (name == "STOP_LOSS") return OrderType::stop_market;
  if (name == "STOP_LOSS_LIMIT") return OrderType::stop_limit;
  if (name == "TAKE_PROFIT") return OrderType::take_profit_market;
  if (name == "TAKE_PROFIT_LIMIT") return OrderType::take_profit_limit;
  return std::nullopt;
}

bool takes_price(OrderType t) {
  return t == OrderType::limit || t == OrderType::limit_maker || t == OrderType::stop_limit ||
         t == OrderType::take_profit_limit;
}
bool takes_stop(OrderType t) {
  return t == OrderType::stop_market || t == OrderType::stop_limit ||
         t == OrderType::take_profit_market || t == OrderType::take_profit_limit;
}
bool takes_time_in_force(OrderType t) {
  return t == OrderType::limit || t == OrderType::stop_limit || t == OrderType::take_profit_limit;
}

// The fields every spot order reply starts with.
json::object order_ack(const Order& o, std::int64_t transact) {
  return json::object{{"symbol", o.symbol},
                      {"orderId", o.id},
                      {"orderListId", o.list_id},
                      {"clientOrderId", o.client_id},
                      {"transactTime", transact}};
}

json::object order_result(const Order& o, std::int64_t transact) {
  auto out = order_ack(o, transact);
  const auto full = spot_order(o);
  for (const char* key : {"price", "origQty", "executedQty", "cummulativeQuoteQty", "status",
                          "timeInForce", "type", "side"}) {
    out[key] = full.at(key);
  }
  if (o.stop_price > 0) out["stopPrice"] = full.at("stopPrice");
  out["workingTime"] = o.working_time;
  out["selfTradePreventionMode"] = "EXPIRE_MAKER";
  return out;
}

}  // namespace

std::vector<Route> StandIn::State::spot_routes() {
  auto symbol_of = [this](Args& a, bool required) -> std::optional<Instrument> {
    auto symbol = a.text("symbol", required);
    if (!symbol) return std::nullopt;
    auto inst = instrument(Product::spot, *symbol);
    if (!inst) a.refuse(error(-1121, "Invalid symbol."));
    return inst;
  };
  auto order_ref = [](Args& a) { return read_order_ref(a, "orderId", "origClientOrderId"); };
  // The trades of an order, as a FULL reply lists them.
  auto fills_of = [this](const std::string& account, std::int64_t order_id) {
    json::array fills;
    const auto a = spot.account(account).value_or(Account{});
    for (const auto& t : a.trades) {
      if (t.order_id != order_id) continue;
      fills.push_back(json::object{{"price", format_fixed(t.fill.price, 8)},
                                   {"qty", format_fixed(t.fill.qty, 8)},
                                   {"commission", format_fixed(t.fill.commission, 8)},
                                   {"commissionAsset", t.fill.commission_asset},
                                   {"tradeId", t.id}});
    }
    return fills;
  };

  std::vector<Route> routes;
  auto add = [&routes](const char* method, const char* path, Access access,
                       std::function<Answer(const Call&)> handle) {
    routes.push_back({method, path, access, std::move(handle)});
  };

  add("GET", "/api/v3/ping", Access::open, [](const Call&) { return json_answer(json::object{}); });
  add("GET", "/api/v3/time", Access::open, [this](const Call&) {
    return json_answer(json::object{{"serverTime", now()}});
  });
  add("GET", "/api/v3/exchangeInfo", Access::open, [this](const Call& call) {
    Args a(call.params);
    std::vector<std::string> wanted;
    if (auto one = a.text("symbol")) wanted.push_back(*one);
    if (auto many = a.text("symbols")) {
      boost::system::error_code ec;
      const auto list = json::parse(*many, ec);
      if (ec || !list.is_array()) {
        return error(-1100,
                     "Illegal characters found in parameter 'symbols'; legal range is "
                     "'^\\[(\"[A-Z0-9-_.]{1,20}\"(,\"[A-Z0-9-_.]{1,20}\"){0,}){0,1}\\]$'.");
      }
      for (const auto& s : list.as_array()) {
        if (s.is_string()) wanted.emplace_back(s.as_string());
      }
    }
    json::array symbols;
    for (const auto& name : wanted) {
      if (!spot.instrument(name)) return error(-1121, "Invalid symbol.");
    }
    for (const auto& inst : spot.instruments()) {
      if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), inst.symbol) == wanted.end()) {
        continue;
      }
      json::array filters;
      filters.push_back(json::object{{"filterType", "PRICE_FILTER"},
                                     {"minPrice", format_fixed(inst.tick, 8)},
                                     {"maxPrice", "1000000.00000000"},
                                     {"tickSize", format_fixed(inst.tick, 8)}});
      filters.push_back(json::object{{"filterType", "LOT_SIZE"},
                                     {"minQty", format_fixed(inst.min_qty, 8)},
                                     {"maxQty", inst.max_qty > 0 ? format_fixed(inst.max_qty, 8)
                                                                 : std::string("9000000.00000000")},
                                     {"stepSize", format_fixed(inst.step, 8)}});
      filters.push_back(json::object{{"filterType", "NOTIONAL"},
                                     {"minNotional", format_fixed(inst.min_notional, 8)},
                                     {"applyMinToMarket", true},
                                     {"maxNotional", "9000000.00000000"},
                                     {"applyMaxToMarket", false},
                                     {"avgPriceMins", 5}});
      symbols.push_back(json::object{
          {"symbol", inst.symbol},
          {"status", "TRADING"},
          {"baseAsset", inst.base},
          {"baseAssetPrecision", 8},
          {"quoteAsset", inst.quote},
          {"quotePrecision", 8},
          {"quoteAssetPrecision", 8},
          {"orderTypes", json::array{"LIMIT", "LIMIT_MAKER", "MARKET", "STOP_LOSS",
                                     "STOP_LOSS_LIMIT", "TAKE_PROFIT", "TAKE_PROFIT_LIMIT"}},
          {"icebergAllowed", true},
          {"ocoAllowed", true},
          {"otoAllowed", true},
          {"quoteOrderQtyMarketAllowed", true},
          {"allowTrailingStop", false},
          {"cancelReplaceAllowed", false},
          {"isSpotTradingAllowed", true},
          {"isMarginTradingAllowed", false},
          {"filters", std::move(filters)},
          {"permissions", json::array{}},
          {"permissionSets", json::array{json::array{"SPOT"}}},
          {"defaultSelfTradePreventionMode", "EXPIRE_MAKER"},
          {"allowedSelfTradePreventionModes",
           json::array{"NONE", "EXPIRE_TAKER", "EXPIRE_MAKER", "EXPIRE_BOTH"}}});
    }
    return json_answer(json::object{{"timezone", "UTC"},
                                    {"serverTime", now()},
                                    {"rateLimits", json::array{}},
                                    {"exchangeFilters", json::array{}},
                                    {"symbols", std::move(symbols)}});
  });
  add("GET", "/api/v3/depth", Access::open, [this, symbol_of](const Call& call) {
    Args a(call.params);
    const auto inst = symbol_of(a, true);
    const auto limit = a.integer("limit").value_or(100);
    if (a.failed()) return a.failure();
    if (limit < 1) return error(-1100, "Illegal characters found in parameter 'limit'.");
    // "If limit > 5000, then the response will truncate to 5000."
    return depth_answer(Product::spot, inst->symbol,
                        static_cast<std::size_t>(std::min<std::int64_t>(limit, 5000)));
  });
  add("GET", "/api/v3/klines", Access::open, [this, symbol_of](const Call& call) {
    Args a(call.params);
    return klines_answer(Product::spot, a, symbol_of(a, true), 1000);
  });
  add("GET", "/api/v3/ticker/price", Access::open, [this, symbol_of](const Call& call) {
    Args a(call.params);
    const auto one = symbol_of(a, false);
    if (a.failed()) return a.failure();
    auto row = [this](const Instrument& inst) {
      return json::object{{"symbol", inst.symbol},
                          {"price", format_fixed(spot.mark(inst.symbol).value_or(0), 8)}};
    };
    if (one) return json_answer(row(*one));
    json::array rows;
    for (const auto& inst : spot.instruments()) rows.push_back(row(inst));
    return json_answer(rows);
  });

  add("POST", "/api/v3/order", Access::signed_, [this, symbol_of, fills_of](const Call& call) {
    Args a(call.params);
    const auto inst = symbol_of(a, true);
    const auto side = a.text("side", true);
    const auto type_name = a.text("type", true);
    if (a.failed()) return a.failure();
    if (*side != "BUY" && *side != "SELL") return error(-1117, "Invalid side.");
    const auto type = spot_type(*type_name);
    if (!type) return error(-1116, "Invalid orderType.");
    const auto qty = a.decimal("quantity");
    const auto price = a.decimal("price");
    const auto stop = a.decimal("stopPrice");
    const auto tif = a.text("timeInForce");
    const auto client = a.text("newClientOrderId");
    const auto respond =
        a.text("newOrderRespType")
            .value_or(*type == OrderType::market || *type == OrderType::limit ? "FULL" : "ACK");
    if (a.failed()) return a.failure();
    if (a.has("quoteOrderQty")) return not_required("quoteOrderQty");
    if (!qty) return mandatory("quantity");
    if (takes_time_in_force(*type) && !tif) return mandatory("timeInForce");
    if (!takes_time_in_force(*type) && tif) return not_required("timeInForce");
    if (takes_price(*type) && !price) return mandatory("price");
    if (!takes_price(*type) && price) return not_required("price");
    if (takes_stop(*type) && !stop) return mandatory("stopPrice");
    if (!takes_stop(*type) && stop) return not_required("stopPrice");
    if (tif && *tif != "GTC" && *tif != "IOC" && *tif != "FOK") {
      return error(-1115, "Invalid timeInForce.");
    }
    if (client && !valid_spot_client_id(*client)) return bad_client_id("newClientOrderId");
    if (respond != "ACK" && respond != "RESULT" && respond != "FULL") {
      return error(-1100,
                   "Illegal characters found in parameter 'newOrderRespType'; legal range "
                   "is 'ACK, RESULT, FULL'.");
    }
    NewOrder n;
    n.account = call.account;
    n.symbol = inst->symbol;
    n.side = *side == "BUY" ? Side::buy : Side::sell;
    n.type = *type;
    n.qty = qty;
    n.price = price;
    n.stop_price = stop;
    n.client_id = client.value_or("");
    n.time_in_force = tif.value_or(takes_time_in_force(*type) ? "GTC" : "");
    // Valued at its limit price, else its stop price; a market order at the market's price.
    const auto value_price = takes_price(*type)  ? price
                             : takes_stop(*type) ? stop
                                                 : spot.mark(inst->symbol);
    if (auto refused = spot_notional_refusal(*inst, value_price, qty)) return *refused;
    const auto placed = spot.place(n);
    if (!placed.ok()) return spot_refusal(placed.refusal());
    if (respond == "ACK") return json_answer(order_ack(*placed, placed->time));
    auto out = order_result(*placed, placed->time);
    if (respond == "FULL") out["fills"] = fills_of(call.account, placed->id);
    return json_answer(out);
  });
  add("GET", "/api/v3/order", Access::signed_, [this, symbol_of, order_ref](const Call& call) {
    Args a(call.params);
    const auto inst = symbol_of(a, true);
    const auto ref = order_ref(a);
    if (a.failed()) return a.failure();
    const auto found = spot.order(call.account, inst->symbol, *ref);
    if (!found) return error(-2013, "Order does not exist.");
    return json_answer(spot_order(*found));
  });
  add("DELETE", "/api/v3/order", Access::signed_, [this, symbol_of, order_ref](const Call& call) {
    Args a(call.params);
    const auto inst = symbol_of(a, true);
    const auto ref = order_ref(a);
    if (a.failed()) return a.failure();
    const auto canceled = spot.cancel(call.account, inst->symbol, *ref);
    if (!canceled.ok()) return spot_refusal(canceled.refusal());
    auto out = order_result(*canceled, now());
    out["origClientOrderId"] = canceled->client_id;
    return json_answer(out);
  });
  add("GET", "/api/v3/openOrders", Access::signed_, [this, symbol_of](const Call& call) {
    Args a(call.params);
    const auto one = symbol_of(a, false);
    if (a.failed()) return a.failure();
    json::array rows;
    for (const auto& o : spot.open_orders(call.account, one ? one->symbol : "")) {
      rows.push_back(spot_order(o));
    }
    return json_answer(rows);
  });
  add("DELETE", "/api/v3/openOrders", Access::signed_, [this, symbol_of](const Call& call) {
    Args a(call.params);
    const auto inst = symbol_of(a, true);
    if (a.failed()) return a.failure();
    const auto canceled = spot.cancel_all(call.account, inst->symbol);
    // Nothing open to cancel is answered as an unknown order.
    if (canceled.empty()) return error(-2011, "Unknown order sent.");
    json::array rows;
    for (const auto& o : canceled) {
      auto row = order_result(o, now());
      row["origClientOrderId"] = o.client_id;
      rows.push_back(std::move(row));
    }
    return json_answer(rows);
  });
  add("POST", "/api/v3/orderList/oco", Access::signed_, [this, symbol_of](const Call& call) {
    Args a(call.params);
    const auto inst = symbol_of(a, true);
    const auto side = a.text("side", true);
    const auto qty = a.decimal("quantity", true);
    const auto above_type = a.text("aboveType", true);
    const auto below_type = a.text("belowType", true);
    if (a.failed()) return a.failure();
    if (*side != "BUY" && *side != "SELL") return error(-1117, "Invalid side.");
    const bool sell = *side == "SELL";
    // A SELL list has its limit (or take-profit) above and its stop below; a BUY list the reverse.
    auto leg = [&](const char* prefix, const std::string& type_name,
                   bool is_stop_side) -> std::optional<OcoLeg> {
      const auto type = spot_type(type_name);
      const bool stop = type == OrderType::stop_market || type == OrderType::stop_limit;
      const bool limit = type == OrderType::limit_maker || type == OrderType::take_profit_market ||
                         type == OrderType::take_profit_limit;
      if (!type || (is_stop_side ? !stop : !limit)) {
        a.refuse(mandatory(std::string(prefix) + "Type"));
        return std::nullopt;
      }
      OcoLeg l;
      l.type = *type;
      l.price = a.decimal(std::string(prefix) + "Price");
      l.stop_price = a.decimal(std::string(prefix) + "StopPrice");
      const auto tif = a.text(std::string(prefix) + "TimeInForce");
      const auto client = a.text(std::string(prefix) + "ClientOrderId");
      if (a.failed()) return std::nullopt;
      if (takes_price(*type) && !l.price) a.refuse(mandatory(std::string(prefix) + "Price"));
      if (takes_stop(*type) && !l.stop_price) {
        a.refuse(mandatory(std::string(prefix) + "StopPrice"));
      }
      if (takes_time_in_force(*type) && !tif) {
        a.refuse(mandatory(std::string(prefix) + "TimeInForce"));
      }
      if (client && !valid_spot_client_id(*client)) {
        a.refuse(bad_client_id(std::string(prefix) + "ClientOrderId"));
      }
      if (a.failed()) return std::nullopt;
      l.client_id = client.value_or("");
      l.time_in_force = tif.value_or(takes_time_in_force(*type) ? "GTC" : "");
      return l;
    };
    const auto above = leg("above", *above_type, !sell);
    if (!above) return a.failure();
    const auto below = leg("below", *below_type, sell);
    if (!below) return a.failure();
    const auto list_client = a.text("listClientOrderId");
    if (a.failed()) return a.failure();
    if (list_client && !valid_spot_client_id(*list_client))
      return bad_client_id("listClientOrderId");
    NewOco oco;
    oco.account = call.account;
    oco.symbol = inst->symbol;
    oco.side = sell ? Side::sell : Side::buy;
    oco.qty = *qty;
    oco.above = *above;
    oco.below = *below;
    oco.list_client_id = list_client.value_or("");
    const auto list = spot.place_oco(oco);
    if (!list.ok()) return spot_refusal(list.refusal());
    json::array orders;
    json::array reports;
    for (const auto& o : spot.list_orders(*list)) {
      orders.push_back(
          json::object{{"symbol", o.symbol}, {"orderId", o.id}, {"clientOrderId", o.client_id}});
      reports.push_back(order_result(o, list->time));
    }
    return json_answer(json::object{{"orderListId", list->id},
                                    {"contingencyType", "OCO"},
                                    {"listStatusType", "EXEC_STARTED"},
                                    {"listOrderStatus", "EXECUTING"},
                                    {"listClientOrderId", list->client_id},
                                    {"transactionTime", list->time},
                                    {"symbol", list->symbol},
                                    {"orders", std::move(orders)},
                                    {"orderReports", std::move(reports)}});
  });
  add("GET", "/api/v3/account", Access::signed_, [this](const Call& call) {
    Args a(call.params);
    const auto omit = a.flag("omitZeroBalances").value_or(false);
    if (a.failed()) return a.failure();
    const auto account = spot.account(call.account).value_or(Account{});
    json::array balances;
    for (const auto& [asset, b] : account.balances) {
      if (omit && b.free == 0 && b.locked == 0) continue;
      balances.push_back(json::object{{"asset", asset},
                                      {"free", format_fixed(b.free, 8)},
                                      {"locked", format_fixed(b.locked, 8)}});
    }
    return json_answer(json::object{{"makerCommission", 10},
                                    {"takerCommission", 10},
                                    {"buyerCommission", 0},
                                    {"sellerCommission", 0},
                                    {"commissionRates", json::object{{"maker", "0.00100000"},
                                                                     {"taker", "0.00100000"},
                                                                     {"buyer", "0.00000000"},
                                                                     {"seller", "0.00000000"}}},
                                    {"canTrade", true},
                                    {"canWithdraw", false},
                                    {"canDeposit", true},
                                    {"brokered", false},
                                    {"requireSelfTradePrevention", false},
                                    {"preventSor", false},
                                    {"updateTime", now()},
                                    {"accountType", "SPOT"},
                                    {"balances", std::move(balances)},
                                    {"permissions", json::array{"SPOT"}},
                                    {"uid", 354937868}});
  });
  add("GET", "/api/v3/myTrades", Access::signed_, [this, symbol_of](const Call& call) {
    Args a(call.params);
    const auto inst = symbol_of(a, true);
    const auto order_id = a.integer("orderId");
    const auto from_id = a.integer("fromId");
    const auto start = a.integer("startTime");
    const auto end = a.integer("endTime");
    const auto limit = a.integer("limit").value_or(500);
    if (a.failed()) return a.failure();
    if (limit < 1 || limit > 1000)
      return error(-1100, "Illegal characters found in parameter 'limit'.");
    const auto account = spot.account(call.account).value_or(Account{});
    std::vector<const Trade*> picked;
    for (const auto& t : account.trades) {
      if (t.symbol != inst->symbol) continue;
      if (order_id && t.order_id != *order_id) continue;
      if (from_id && t.id < *from_id) continue;
      if (start && t.time < *start) continue;
      if (end && t.time > *end) continue;
      picked.push_back(&t);
    }
    if (!from_id && picked.size() > static_cast<std::size_t>(limit)) {
      picked.erase(picked.begin(), picked.end() - limit);
    }
    if (picked.size() > static_cast<std::size_t>(limit))
      picked.resize(static_cast<std::size_t>(limit));
    json::array out;
    for (const auto* t : picked) {
      out.push_back(json::object{{"symbol", t->symbol},
                                 {"id", t->id},
                                 {"orderId", t->order_id},
                                 {"orderListId", t->list_id},
                                 {"price", format_fixed(t->fill.price, 8)},
                                 {"qty", format_fixed(t->fill.qty, 8)},
                                 {"quoteQty", format_fixed(t->fill.quote, 8)},
                                 {"commission", format_fixed(t->fill.commission, 8)},
                                 {"commissionAsset", t->fill.commission_asset},
                                 {"time", t->time},
                                 {"isBuyer", t->side == Side::buy},
                                 {"isMaker", t->fill.maker},
                                 {"isBestMatch", true}});
    }
    return json_answer(out);
  });
  add("GET", "/sapi/v1/account/apiRestrictions", Access::signed_, [](const Call&) {
    return json_answer(json::object{{"ipRestrict", false},
                                    {"createTime", 1623840271000},
                                    {"enableReading", true},
                                    {"enableWithdrawals", false},
                                    {"enableInternalTransfer", false},
                                    {"enableMargin", false},
                                    {"enableFutures", true},
                                    {"permitsUniversalTransfer", false},
                                    {"enableVanillaOptions", false},
                                    {"enableFixApiTrade", false},
                                    {"enableFixReadOnly", false},
                                    {"enableSpotAndMarginTrading", true},
                                    {"enablePortfolioMarginTrading", false}});
  });
  return routes;
}

}  // namespace ht::testbed::binance
