// Binance USD-M futures REST routes, as the USD-M futures API documentation lists them.

#include <fmt/format.h>

#include <algorithm>

#include "testbed/binance/state.h"

namespace ht::testbed::binance {
namespace json = boost::json;

namespace {

constexpr std::int64_t kWeekMs = 7LL * 24 * 60 * 60 * 1000;

// "^[\.A-Z\:/a-z0-9_-]{1,36}$"
bool valid_futures_client_id(const std::string& id) {
  if (id.empty() || id.size() > 36) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == ':' || c == '/' ||
           c == '_' || c == '-';
  });
}

std::optional<Side> side_of(const std::string& text) {
  if (text == "BUY") return Side::buy;
  if (text == "SELL") return Side::sell;
  return std::nullopt;
}

bool valid_time_in_force(const std::string& tif) {
  return tif == "GTC" || tif == "IOC" || tif == "FOK" || tif == "GTX" || tif == "GTD";
}

Answer done_all() {
  return json_answer(
      json::object{{"code", 200}, {"msg", "The operation of cancel all open order is done."}});
}

// The interval of a kline stream or request, in milliseconds.
std::optional<std::int64_t> interval_ms(const std::string& interval) {
  static const std::pair<const char*, std::int64_t> known[] = {
      {"1m", 60'000},      {"3m", 180'000},     {"5m", 300'000},      {"15m", 900'000},
      {"30m", 1'800'000},  {"1h", 3'600'000},   {"2h", 7'200'000},    {"4h", 14'400'000},
      {"6h", 21'600'000},  {"8h", 28'800'000},  {"12h", 43'200'000},  {"1d", 86'400'000},
      {"3d", 259'200'000}, {"1w", 604'800'000}, {"1M", 2'592'000'000}};
  for (const auto& [name, ms] : known) {
    if (interval == name) return ms;
  }
  return std::nullopt;
}

}  // namespace

Answer StandIn::State::klines_answer(Product p, Args& a, const std::optional<Instrument>& found,
                                     std::int64_t max_limit) {
  const auto interval = a.text("interval", true);
  const auto limit = a.integer("limit").value_or(500);
  const auto start_ms = a.integer("startTime");
  const auto end_ms = a.integer("endTime");
  if (a.failed()) return a.failure();
  if (limit < 1 || limit > max_limit) {
    return error(-1130, "Data sent for parameter 'limit' is not valid.");
  }
  const Instrument& inst = *found;
  const auto step = interval_ms(*interval);
  if (!step) return error(-1120, "Invalid interval.");
  // A week opens on a Monday.
  const std::int64_t origin = *interval == "1w" ? 4LL * 24 * 60 * 60 * 1000 : 0;
  if (auto rows = synthetic(p).klines(inst.symbol, *step, origin, start_ms, end_ms, limit)) {
    return json_answer(*rows);
  }
  // Flat candles at the mark price: a symbol without a synthetic market has no trade history
  // to draw them from.
  const int places = p == Product::futures ? futures_format(inst).price : decimals_of(inst.tick);
  const auto price = format_fixed(market(p).mark(inst.symbol).value_or(0), places);
  const auto last_open = (end_ms.value_or(now()) / *step) * *step;
  json::array rows;
  for (std::int64_t i = limit - 1; i >= 0; --i) {
    const auto open = last_open - i * *step;
    rows.push_back(json::array{open, price, price, price, price, "0", open + *step - 1, "0", 0, "0",
                               "0", "0"});
  }
  return json_answer(rows);
}

std::optional<Instrument> StandIn::State::futures_symbol(Args& a, bool required) {
  auto symbol = a.text("symbol", required);
  if (!symbol) return std::nullopt;
  auto inst = instrument(Product::futures, *symbol);
  if (!inst) a.refuse(error(-1121, "Invalid symbol."));
  return inst;
}

std::vector<Route> StandIn::State::futures_routes() {
  auto symbol_of = [this](Args& a, bool required) { return futures_symbol(a, required); };
  auto order_ref = [](Args& a) { return read_order_ref(a, "orderId", "origClientOrderId"); };
  auto algo_ref = [](Args& a) { return read_order_ref(a, "algoId", "clientAlgoId"); };
  // The instrument of a known symbol, for formatting rows the model already holds.
  auto inst_of = [this](const std::string& symbol) {
    return instrument(Product::futures, symbol)
        .value_or(Instrument{symbol, "", "USDT", 1, 1, 1, 0});
  };

  std::vector<Route> routes;
  auto add = [&routes](const char* method, const char* path, Access access,
                       std::function<Answer(const Call&)> handle) {
    routes.push_back({method, path, access, std::move(handle)});
  };

  // Market data.
  add("GET", "/fapi/v1/ping", Access::open,
      [](const Call&) { return json_answer(json::object{}); });
  add("GET", "/fapi/v1/time", Access::open, [this](const Call&) {
    return json_answer(json::object{{"serverTime", now()}});
  });
  add("GET", "/fapi/v1/exchangeInfo", Access::open, [this](const Call&) {
    json::array symbols;
    for (const auto& inst : futures.instruments()) {
      const auto f = futures_format(inst);
      json::array filters;
      filters.push_back(json::object{{"filterType", "PRICE_FILTER"},
                                     {"minPrice", format_fixed(inst.tick, f.price)},
                                     {"maxPrice", "1000000"},
                                     {"tickSize", format_fixed(inst.tick, f.price)}});
      filters.push_back(json::object{
          {"filterType", "LOT_SIZE"},
          {"minQty", format_fixed(inst.min_qty, f.qty)},
          {"maxQty", inst.max_qty > 0 ? format_fixed(inst.max_qty, f.qty) : std::string("1000000")},
          {"stepSize", format_fixed(inst.step, f.qty)}});
      filters.push_back(json::object{{"filterType", "MARKET_LOT_SIZE"},
                                     {"minQty", format_fixed(inst.min_qty, f.qty)},
                                     {"maxQty", "1000000"},
                                     {"stepSize", format_fixed(inst.step, f.qty)}});
      filters.push_back(json::object{{"filterType", "MIN_NOTIONAL"},
                                     {"notional", format_trimmed(inst.min_notional)}});
      symbols.push_back(json::object{
          {"symbol", inst.symbol},
          {"pair", inst.symbol},
          {"contractType", "PERPETUAL"},
          {"deliveryDate", 4133404800000},
          {"onboardDate", 1569398400000},
          {"status", "TRADING"},
          {"baseAsset", inst.base},
          {"quoteAsset", "USDT"},
          {"marginAsset", "USDT"},
          {"pricePrecision", f.price},
          {"quantityPrecision", f.qty},
          {"baseAssetPrecision", 8},
          {"quotePrecision", 8},
          {"underlyingType", "COIN"},
          {"triggerProtect", "0.0500"},
          {"filters", std::move(filters)},
          {"orderTypes", json::array{"LIMIT", "MARKET", "STOP", "STOP_MARKET", "TAKE_PROFIT",
                                     "TAKE_PROFIT_MARKET", "TRAILING_STOP_MARKET"}},
          {"timeInForce", json::array{"GTC", "IOC", "FOK", "GTX", "GTD"}}});
    }
    return json_answer(json::object{{"timezone", "UTC"},
                                    {"serverTime", now()},
                                    {"futuresType", "U_MARGINED"},
                                    {"rateLimits", json::array{}},
                                    {"exchangeFilters", json::array{}},
                                    {"assets", json::array{}},
                                    {"symbols", std::move(symbols)}});
  });
  add("GET", "/fapi/v1/depth", Access::open, [this, symbol_of](const Call& call) {
    Args a(call.params);
    const auto inst = symbol_of(a, true);
    const auto limit = a.integer("limit").value_or(500);
    if (a.failed()) return a.failure();
    static const std::int64_t valid[] = {5, 10, 20, 50, 100, 500, 1000};
    if (std::find(std::begin(valid), std::end(valid), limit) == std::end(valid)) {
      return error(-4021, "Invalid depth limit.");
    }
    return depth_answer(Product::futures, inst->symbol, static_cast<std::size_t>(limit));
  });
  // https://developers.binance.com/docs/derivatives/usds-margined-futures/market-data/rest-api/24hr-Ticker-Price-Change-Statistics
  // A rolling day of the symbol's synthetic market; a symbol without one has no trades and stands
  // at its mark.
  add("GET", "/fapi/v1/ticker/24hr", Access::open, [this, symbol_of](const Call& call) {
    Args a(call.params);
    const auto one = symbol_of(a, false);
    if (a.failed()) return a.failure();
    auto row = [this](const Instrument& inst) {
      const auto f = futures_format(inst);
      const auto price = [&](Fixed v) { return format_fixed(v, f.price); };
      const auto close_ms = now();
      auto day = futures_synthetic.last_day(inst.symbol);
      if (!day) {
        const auto mark = futures.mark(inst.symbol).value_or(0);
        day.emplace();
        day->open_ms = close_ms - 86'400'000;
        day->open = day->high = day->low = day->close = mark;
      }
      const auto change = day->close - day->open;
      const auto average =
          day->volume > 0 ? static_cast<Fixed>(day->quote_volume * kOne / day->volume) : day->close;
      // Ids run over the live trades only (-1 without any): the seeded history's have none.
      const auto first_id = day->first_trade_id != 0 ? day->first_trade_id : -1;
      const auto last_id = day->last_trade_id != 0 ? day->last_trade_id : -1;
      return json::object{
          {"symbol", inst.symbol},
          {"priceChange", price(change)},
          {"priceChangePercent", format_fixed(day->open > 0 ? div(change * 100, day->open) : 0, 3)},
          {"weightedAvgPrice", price(average)},
          {"lastPrice", price(day->close)},
          {"lastQty", format_fixed(day->last_qty, f.qty)},
          {"openPrice", price(day->open)},
          {"highPrice", price(day->high)},
          {"lowPrice", price(day->low)},
          {"volume", format_fixed(day->volume, f.qty)},
          {"quoteVolume", format_trimmed_wide(day->quote_volume)},
          {"openTime", day->open_ms},
          {"closeTime", close_ms},
          {"firstId", first_id},
          {"lastId", last_id},
          {"count", day->trades}};
    };
    if (one) return json_answer(row(*one));
    json::array rows;
    for (const auto& inst : futures.instruments()) rows.push_back(row(inst));
    return json_answer(rows);
  });
  add("GET", "/fapi/v1/premiumIndex", Access::open, [this, symbol_of](const Call& call) {
    Args a(call.params);
    const auto one = symbol_of(a, false);
    if (a.failed()) return a.failure();
    auto row = [this](const Instrument& inst) {
      const auto mark = format_fixed(futures.mark(inst.symbol).value_or(0), 8);
      const std::int64_t eight_hours = 8 * 3'600'000;
      std::pair<Fixed, std::int64_t> funding{kOne / 10'000,
                                             (now() / eight_hours + 1) * eight_hours};
      {
        std::lock_guard lock(mutex);
        if (const auto it = this->funding.find(inst.symbol); it != this->funding.end()) {
          funding = it->second;
        }
      }
      return json::object{{"symbol", inst.symbol},
                          {"markPrice", mark},
                          {"indexPrice", mark},
                          {"estimatedSettlePrice", mark},
                          {"lastFundingRate", format_fixed(funding.first, 8)},
                          {"interestRate", "0.00010000"},
                          {"nextFundingTime", funding.second},
                          {"time", now()}};
    };
    if (one) return json_answer(row(*one));
    json::array rows;
    for (const auto& inst : futures.instruments()) rows.push_back(row(inst));
    return json_answer(rows);
  });
  add("GET", "/fapi/v1/klines", Access::open, [this, symbol_of](const Call& call) {
    Args a(call.params);
    return klines_answer(Product::futures, a, symbol_of(a, true), 1500);
  });

  // Orders.
  add("POST", "/fapi/v1/order", Access::signed_, [this, symbol_of](const Call& call) {
    Args a(call.params);
    const auto inst = symbol_of(a, true);
    const auto side = a.text("side", true);
    const auto type = a.text("type", true);
    if (a.failed()) return a.failure();
    const auto s = side_of(*side);
    if (!s) return error(-1117, "Invalid side.");
    if (auto ps = a.text("positionSide"); ps && *ps != "BOTH") {
      return error(-4061, "Order's position side does not match user's setting.");
    }
    OrderType t;
    if (*type == "MARKET") {
      t = OrderType::market;
    } else if (*type == "LIMIT") {
      t = OrderType::limit;
    } else if (*type == "STOP" || *type == "STOP_MARKET" || *type == "TAKE_PROFIT" ||
               *type == "TAKE_PROFIT_MARKET" || *type == "TRAILING_STOP_MARKET") {
      // Conditional orders moved to the Algo Order API (POST /fapi/v1/algoOrder); this route
      // refuses them as Binance does since that migration.
      return error(-4120,
                   "Order type not supported for this endpoint. Please use the Algo Order "
                   "API endpoints instead.");
    } else {
      return error(-1116, "Invalid orderType.");
    }
    const auto tif = a.text("timeInForce");
    const auto qty = a.decimal("quantity");
    const auto price = a.decimal("price");
    const auto reduce = a.flag("reduceOnly").value_or(false);
    const auto close = a.flag("closePosition").value_or(false);
    const auto client = a.text("newClientOrderId");
    const auto respond = a.text("newOrderRespType").value_or("ACK");
    if (a.failed()) return a.failure();
    if (close) return not_required("closePosition");
    if (tif && !valid_time_in_force(*tif)) return error(-1115, "Invalid timeInForce.");
    if (t == OrderType::limit) {
      if (!tif) return mandatory("timeInForce");
      if (!qty) return mandatory("quantity");
      if (!price) return mandatory("price");
    }
    if (t == OrderType::market && !qty) return mandatory("quantity");
    if (client && !valid_futures_client_id(*client))
      return error(-4015, "Client order id is not valid.");
    if (respond != "ACK" && respond != "RESULT") {
      return error(-1100,
                   "Illegal characters found in parameter 'newOrderRespType'; legal range "
                   "is 'ACK, RESULT'.");
    }
    NewOrder n;
    n.account = call.account;
    n.symbol = inst->symbol;
    n.side = *s;
    n.type = t;
    n.qty = qty;
    if (t == OrderType::limit) n.price = price;
    n.reduce_only = reduce;
    n.client_id = client.value_or("");
    n.time_in_force = tif.value_or("GTC");
    if (!reduce) {
      const auto value_price = t == OrderType::limit ? price : futures.mark(inst->symbol);
      if (auto refused = futures_notional_refusal(*inst, value_price, qty)) return *refused;
    }
    const auto placed = futures.place(n);
    if (!placed.ok()) return futures_refusal(placed.refusal(), &*inst);
    Order shown = *placed;
    if (respond == "ACK") {
      // The order as accepted, before the matching engine worked on it.
      shown.status = OrderStatus::open;
      shown.executed = 0;
      shown.cum_quote = 0;
      shown.update_time = shown.time;
    }
    return json_answer(futures_order(shown, *inst));
  });
  add("GET", "/fapi/v1/order", Access::signed_, [this, symbol_of, order_ref](const Call& call) {
    Args a(call.params);
    const auto inst = symbol_of(a, true);
    const auto ref = order_ref(a);
    if (a.failed()) return a.failure();
    const auto found = futures.order(call.account, inst->symbol, *ref);
    if (!found) return error(-2013, "Order does not exist.");
    return json_answer(futures_order(*found, *inst));
  });
  add("DELETE", "/fapi/v1/order", Access::signed_, [this, symbol_of, order_ref](const Call& call) {
    Args a(call.params);
    const auto inst = symbol_of(a, true);
    const auto ref = order_ref(a);
    if (a.failed()) return a.failure();
    const auto canceled = futures.cancel(call.account, inst->symbol, *ref);
    if (!canceled.ok()) return error(-2011, "Unknown order sent.");
    return json_answer(futures_order(*canceled, *inst));
  });
  // Modify Order: "currently only LIMIT order modification is supported"; both quantity and price
  // must be sent; the order keeps its ids. An order that is not open is unknown (-2013), and an
  // amend that changes nothing is refused (-5027).
  add("PUT", "/fapi/v1/order", Access::signed_, [this, symbol_of, order_ref](const Call& call) {
    Args a(call.params);
    const auto inst = symbol_of(a, true);
    const auto ref = order_ref(a);
    const auto side = a.text("side", true);
    const auto qty = a.decimal("quantity", true);
    const auto price = a.decimal("price", true);
    if (a.failed()) return a.failure();
    const auto s = side_of(*side);
    if (!s) return error(-1117, "Invalid side.");
    const auto found = futures.order(call.account, inst->symbol, *ref);
    if (!found || !found->is_open()) return error(-2013, "Order does not exist.");
    if (found->side != *s) return error(-1117, "Invalid side.");
    if (found->qty == *qty && found->price == *price) {
      return error(-5027, "No need to modify the order.");
    }
    const auto amended = futures.amend(call.account, inst->symbol, *ref, *qty, *price);
    if (!amended.ok()) {
      if (amended.refusal() == Refusal::unknown_order) return error(-2013, "Order does not exist.");
      return futures_refusal(amended.refusal(), &*inst);
    }
    return json_answer(futures_order(*amended, *inst));
  });
  add("GET", "/fapi/v1/openOrders", Access::signed_, [this, symbol_of, inst_of](const Call& call) {
    Args a(call.params);
    const auto one = symbol_of(a, false);
    if (a.failed()) return a.failure();
    json::array rows;
    for (const auto& o : futures.open_orders(call.account, one ? one->symbol : "")) {
      rows.push_back(futures_order(o, inst_of(o.symbol)));
    }
    return json_answer(rows);
  });
  add("DELETE", "/fapi/v1/allOpenOrders", Access::signed_, [this, symbol_of](const Call& call) {
    Args a(call.params);
    const auto inst = symbol_of(a, true);
    if (a.failed()) return a.failure();
    futures.cancel_all(call.account, inst->symbol);
    return done_all();
  });

  // Conditional orders of the Algo Order API.
  add("POST", "/fapi/v1/algoOrder", Access::signed_, [this, symbol_of](const Call& call) {
    Args a(call.params);
    const auto algo_type = a.text("algoType", true);
    const auto inst = symbol_of(a, true);
    const auto side = a.text("side", true);
    const auto type = a.text("type", true);
    if (a.failed()) return a.failure();
    if (*algo_type != "CONDITIONAL") {
      return error(-1100,
                   "Illegal characters found in parameter 'algoType'; legal range is "
                   "'CONDITIONAL'.");
    }
    const auto s = side_of(*side);
    if (!s) return error(-1117, "Invalid side.");
    if (auto ps = a.text("positionSide"); ps && *ps != "BOTH") {
      return error(-4061, "Order's position side does not match user's setting.");
    }
    OrderType t;
    if (*type == "STOP_MARKET") {
      t = OrderType::stop_market;
    } else if (*type == "TAKE_PROFIT_MARKET") {
      t = OrderType::take_profit_market;
    } else if (*type == "STOP") {
      t = OrderType::stop_limit;
    } else if (*type == "TAKE_PROFIT") {
      t = OrderType::take_profit_limit;
    } else {
      // TRAILING_STOP_MARKET exists on Binance but is not modelled by this stand-in.
      return error(-1116, "Invalid orderType.");
    }
    const auto qty = a.decimal("quantity");
    const auto trigger = a.decimal("triggerPrice");
    const auto price = a.decimal("price");
    const auto tif = a.text("timeInForce");
    const auto reduce = a.flag("reduceOnly");
    const auto close = a.flag("closePosition").value_or(false);
    const auto client = a.text("clientAlgoId");
    const auto working = a.text("workingType");
    if (a.failed()) return a.failure();
    if (working && *working != "MARK_PRICE" && *working != "CONTRACT_PRICE") {
      return error(-1100,
                   "Illegal characters found in parameter 'workingType'; legal range is "
                   "'MARK_PRICE, CONTRACT_PRICE'.");
    }
    if (!trigger) return mandatory("triggerPrice");
    // closePosition "cannot be used with quantity" nor with reduceOnly, and only closes.
    if (close && (t == OrderType::stop_limit || t == OrderType::take_profit_limit)) {
      return not_required("closePosition");
    }
    if (close && qty) return not_required("quantity");
    if (close && reduce) return not_required("reduceOnly");
    if (!close && !qty) return mandatory("quantity");
    const bool limit = t == OrderType::stop_limit || t == OrderType::take_profit_limit;
    if (limit && !price) return mandatory("price");
    if (tif && !valid_time_in_force(*tif)) return error(-1115, "Invalid timeInForce.");
    if (client && !valid_futures_client_id(*client))
      return error(-4015, "Client order id is not valid.");
    // One closing stop and one closing take-profit per direction: a second STOP_MARKET (or
    // TAKE_PROFIT_MARKET) with closePosition on the side of one already open is refused.
    // https://developers.binance.com/docs/derivatives/usds-margined-futures/error-code (-4130).
    // This stand-in keeps one-way mode only (positionSide BOTH), so the direction is the side.
    if (close) {
      for (const auto& open : futures.open_conditionals(call.account, inst->symbol)) {
        if (open.close_position && open.side == *s && open.type == t) {
          return error(-4130,
                       "An open stop or take profit order with GTE and closePosition in the "
                       "direction is existing.");
        }
      }
    }
    NewConditional n;
    n.account = call.account;
    n.symbol = inst->symbol;
    n.side = *s;
    n.type = t;
    n.qty = qty;
    n.trigger = *trigger;
    if (limit) n.price = price;
    n.reduce_only = reduce.value_or(false);
    n.close_position = close;
    n.client_id = client.value_or("");
    n.time_in_force = tif.value_or("GTC");
    if (!n.reduce_only && !close) {
      if (auto refused = futures_notional_refusal(*inst, limit ? price : trigger, qty)) {
        return *refused;
      }
    }
    const auto placed = futures.place_conditional(n);
    if (!placed.ok()) return futures_refusal(placed.refusal(), &*inst);
    return json_answer(algo_order(*placed, *inst));
  });
  add("GET", "/fapi/v1/algoOrder", Access::signed_, [this, algo_ref, inst_of](const Call& call) {
    Args a(call.params);
    const auto ref = algo_ref(a);
    if (a.failed()) return a.failure();
    const auto found = futures.conditional(call.account, *ref);
    if (!found) return error(-2013, "Order does not exist.");
    return json_answer(algo_order(*found, inst_of(found->symbol)));
  });
  add("DELETE", "/fapi/v1/algoOrder", Access::signed_, [this, algo_ref](const Call& call) {
    Args a(call.params);
    const auto ref = algo_ref(a);
    if (a.failed()) return a.failure();
    const auto canceled = futures.cancel_conditional(call.account, *ref);
    if (!canceled.ok()) return error(-2011, "Unknown order sent.");
    return json_answer(json::object{{"algoId", canceled->id},
                                    {"clientAlgoId", canceled->client_id},
                                    {"code", "200"},
                                    {"msg", "success"}});
  });
  add("GET", "/fapi/v1/openAlgoOrders", Access::signed_,
      [this, symbol_of, inst_of](const Call& call) {
        Args a(call.params);
        const auto one = symbol_of(a, false);
        if (a.failed()) return a.failure();
        json::array rows;
        for (const auto& c : futures.open_conditionals(call.account, one ? one->symbol : "")) {
          rows.push_back(algo_order(c, inst_of(c.symbol)));
        }
        return json_answer(rows);
      });
  add("DELETE", "/fapi/v1/algoOpenOrders", Access::signed_, [this, symbol_of](const Call& call) {
    Args a(call.params);
    const auto inst = symbol_of(a, true);
    if (a.failed()) return a.failure();
    futures.cancel_all_conditionals(call.account, inst->symbol);
    return done_all();
  });

  // Account.
  auto position_rows = [this, symbol_of](const Call& call, bool v3) {
    Args a(call.params);
    const auto one = symbol_of(a, false);
    if (a.failed()) return a.failure();
    const auto account = futures.account(call.account).value_or(Account{});
    json::array rows;
    for (const auto& inst : futures.instruments()) {
      if (one && inst.symbol != one->symbol) continue;
      Position p;
      if (auto it = account.positions.find(inst.symbol); it != account.positions.end()) {
        p = it->second;
      }
      if (v3 && p.amount == 0) continue;  // v3 lists only symbols with a position
      const auto f = futures_format(inst);
      const Fixed mark = futures.mark(inst.symbol).value_or(0);
      const Fixed notional = mul(p.amount, mark);
      // An estimate: the price at which the position's own margin is gone.
      Fixed liquidation = 0;
      if (p.amount != 0) {
        const Fixed move = p.entry / std::max(1, p.leverage);
        liquidation = std::max<Fixed>(0, p.amount > 0 ? p.entry - move : p.entry + move);
      }
      json::object row{{"symbol", inst.symbol},
                       {"positionSide", "BOTH"},
                       {"positionAmt", format_fixed(p.amount, f.qty)},
                       {"entryPrice", format_fixed(p.entry, std::max(f.price, 5))},
                       {"breakEvenPrice", format_fixed(p.entry, std::max(f.price, 5))},
                       {"markPrice", format_fixed(mark, 8)},
                       {"unRealizedProfit", format_fixed(mul(mark - p.entry, p.amount), 8)},
                       {"liquidationPrice", format_trimmed(liquidation)},
                       {"isolatedMargin", "0.00000000"},
                       {"notional", format_trimmed(notional)},
                       {"isolatedWallet", "0"},
                       {"updateTime", p.update_time}};
      if (v3) {
        row["marginAsset"] = "USDT";
        row["initialMargin"] = format_trimmed(abs_fixed(notional) / std::max(1, p.leverage));
        row["maintMargin"] = "0";
        row["positionInitialMargin"] = row["initialMargin"];
        row["openOrderInitialMargin"] = "0";
        row["adl"] = 0;
        row["bidNotional"] = "0";
        row["askNotional"] = "0";
      } else {
        row["marginType"] = p.isolated ? "isolated" : "cross";
        row["isAutoAddMargin"] = "false";
        row["leverage"] = std::to_string(p.leverage);
        row["maxNotionalValue"] = "1000000";
      }
      rows.push_back(std::move(row));
    }
    return json_answer(rows);
  };
  add("GET", "/fapi/v2/positionRisk", Access::signed_,
      [position_rows](const Call& call) { return position_rows(call, false); });
  add("GET", "/fapi/v3/positionRisk", Access::signed_,
      [position_rows](const Call& call) { return position_rows(call, true); });
  auto balance_rows = [this](const Call& call) {
    const auto account = futures.account(call.account).value_or(Account{});
    Fixed unrealized = 0;
    for (const auto& [symbol, p] : account.positions) {
      if (p.amount != 0)
        unrealized += mul(futures.mark(symbol).value_or(p.entry) - p.entry, p.amount);
    }
    const auto wallet = format_fixed(account.wallet, 8);
    return json_answer(json::array{json::object{{"accountAlias", "SgsR"},
                                                {"asset", "USDT"},
                                                {"balance", wallet},
                                                {"crossWalletBalance", wallet},
                                                {"crossUnPnl", format_fixed(unrealized, 8)},
                                                {"availableBalance", wallet},
                                                {"maxWithdrawAmount", wallet},
                                                {"marginAvailable", true},
                                                {"updateTime", now()}}});
  };
  add("GET", "/fapi/v2/balance", Access::signed_, balance_rows);
  add("GET", "/fapi/v3/balance", Access::signed_, balance_rows);
  add("GET", "/fapi/v1/income", Access::signed_, [this](const Call& call) {
    Args a(call.params);
    const auto symbol = a.text("symbol");
    const auto type = a.text("incomeType");
    const auto start = a.integer("startTime");
    const auto end = a.integer("endTime");
    const auto limit = a.integer("limit").value_or(100);
    const auto page = a.integer("page").value_or(1);
    if (a.failed()) return a.failure();
    if (limit < 1 || limit > 1000)
      return error(-1130, "Data sent for parameter 'limit' is not valid.");
    // "If neither startTime nor endTime is sent, the recent 7-day data will be returned." The
    // seven days are documented for that case alone; a start without an end is read as the
    // parameters describe it, from the start on.
    const auto to = end.value_or(now());
    const auto from = start.value_or(to - kWeekMs);
    const auto account = futures.account(call.account).value_or(Account{});
    std::vector<Income> rows;
    for (const auto& income : account.income) {
      if (symbol && income.symbol != *symbol) continue;
      if (type && income.type != *type) continue;
      if (income.time < from || income.time > to) continue;
      rows.push_back(income);
    }
    json::array out;
    const auto skip = static_cast<std::size_t>(std::max<std::int64_t>(0, page - 1) * limit);
    for (std::size_t i = skip; i < rows.size() && out.size() < static_cast<std::size_t>(limit);
         ++i) {
      const auto& r = rows[i];
      out.push_back(json::object{{"symbol", r.symbol},
                                 {"incomeType", r.type},
                                 {"income", format_fixed(r.amount, 8)},
                                 {"asset", r.asset},
                                 {"info", r.type == "COMMISSION" ? "" : std::to_string(r.trade_id)},
                                 {"time", r.time},
                                 {"tranId", r.id},
                                 {"tradeId", std::to_string(r.trade_id)}});
    }
    return json_answer(out);
  });
  add("GET", "/fapi/v1/userTrades", Access::signed_, [this, symbol_of](const Call& call) {
    Args a(call.params);
    const auto inst = symbol_of(a, true);
    const auto order_id = a.integer("orderId");
    const auto start = a.integer("startTime");
    const auto end = a.integer("endTime");
    const auto from_id = a.integer("fromId");
    const auto limit = a.integer("limit").value_or(500);
    if (a.failed()) return a.failure();
    if (limit < 1 || limit > 1000)
      return error(-1130, "Data sent for parameter 'limit' is not valid.");
    const auto to = end.value_or(start ? *start + kWeekMs : now());
    const auto from = start.value_or(to - kWeekMs);
    const auto f = futures_format(*inst);
    const auto account = futures.account(call.account).value_or(Account{});
    std::vector<const Trade*> picked;
    for (const auto& t : account.trades) {
      if (t.symbol != inst->symbol) continue;
      if (order_id && t.order_id != *order_id) continue;
      if (from_id) {
        if (t.id < *from_id) continue;
      } else if (t.time < from || t.time > to) {
        continue;
      }
      picked.push_back(&t);
    }
    // The latest `limit` trades, oldest first (from `fromId` on: the first `limit`).
    if (!from_id && picked.size() > static_cast<std::size_t>(limit)) {
      picked.erase(picked.begin(), picked.end() - limit);
    }
    if (picked.size() > static_cast<std::size_t>(limit))
      picked.resize(static_cast<std::size_t>(limit));
    json::array out;
    for (const auto* t : picked) {
      out.push_back(json::object{{"buyer", t->side == Side::buy},
                                 {"commission", format_fixed(t->fill.commission, 8)},
                                 {"commissionAsset", t->fill.commission_asset},
                                 {"id", t->id},
                                 {"maker", t->fill.maker},
                                 {"orderId", t->order_id},
                                 {"price", format_fixed(t->fill.price, f.price)},
                                 {"qty", format_fixed(t->fill.qty, f.qty)},
                                 {"quoteQty", format_trimmed(t->fill.quote)},
                                 {"realizedPnl", format_fixed(t->fill.realized, 8)},
                                 {"side", side_name(t->side)},
                                 {"positionSide", "BOTH"},
                                 {"symbol", t->symbol},
                                 {"time", t->time}});
    }
    return json_answer(out);
  });
  add("POST", "/fapi/v1/leverage", Access::signed_, [this, symbol_of](const Call& call) {
    Args a(call.params);
    const auto inst = symbol_of(a, true);
    const auto leverage = a.integer("leverage", true);
    if (a.failed()) return a.failure();
    const auto set = futures.set_leverage(call.account, inst->symbol, static_cast<int>(*leverage));
    if (!set.ok()) return error(-4028, fmt::format("Leverage {} is not valid", *leverage));
    return json_answer(json::object{
        {"leverage", *set}, {"maxNotionalValue", "1000000"}, {"symbol", inst->symbol}});
  });
  add("POST", "/fapi/v1/marginType", Access::signed_, [this, symbol_of](const Call& call) {
    Args a(call.params);
    const auto inst = symbol_of(a, true);
    const auto type = a.text("marginType", true);
    if (a.failed()) return a.failure();
    if (*type != "ISOLATED" && *type != "CROSSED") {
      return error(-1100,
                   "Illegal characters found in parameter 'marginType'; legal range is "
                   "'ISOLATED, CROSSED'.");
    }
    const auto set = futures.set_isolated(call.account, inst->symbol, *type == "ISOLATED");
    if (!set.ok()) return futures_refusal(set.refusal(), &*inst);
    return json_answer(json::object{{"code", 200}, {"msg", "success"}});
  });

  // The user-data stream's listen key.
  add("POST", "/fapi/v1/listenKey", Access::api_key, [this](const Call& call) {
    std::lock_guard lock(mutex);
    sweep();
    // "POST on an account with an active listenKey will return the currently active listenKey
    // and extend its validity for 60 minutes."
    auto* key = active_key_of(call.account);
    if (key == nullptr) {
      const auto fresh = new_listen_key();
      key = &listen_keys[fresh];
      key->key = fresh;
      key->account = call.account;
    }
    key->expires_ms = now() + kListenKeyLifeMs;
    return json_answer(json::object{{"listenKey", key->key}});
  });
  add("PUT", "/fapi/v1/listenKey", Access::api_key, [this](const Call& call) {
    std::lock_guard lock(mutex);
    sweep();
    auto* key = active_key_of(call.account);
    if (key == nullptr) return error(-1125, "This listenKey does not exist.");
    key->expires_ms = now() + kListenKeyLifeMs;
    return json_answer(json::object{{"listenKey", key->key}});
  });
  add("DELETE", "/fapi/v1/listenKey", Access::api_key, [this](const Call& call) {
    std::lock_guard lock(mutex);
    std::vector<std::string> keys;
    for (const auto& [key, entry] : listen_keys) {
      if (entry.account == call.account) keys.push_back(key);
    }
    expire(std::move(keys));
    return json_answer(json::object{});
  });
  return routes;
}

}  // namespace ht::testbed::binance
