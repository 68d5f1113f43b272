#include "testbed/binance/replies.h"

#include <fmt/format.h>

#include <boost/json/serialize.hpp>
#include <charconv>

namespace ht::testbed::binance {
namespace json = boost::json;

Answer json_answer(const json::value& body, int status) {
  return Answer{status, "application/json;charset=UTF-8", {}, json::serialize(body)};
}

Answer error(int code, std::string_view msg, int status) {
  json::object body;
  body["code"] = code;
  body["msg"] = msg;
  return json_answer(body, status);
}

Answer mandatory(std::string_view name) {
  return error(-1102, fmt::format("Mandatory parameter '{}' was not sent, was empty/null, or "
                                  "malformed.",
                                  name));
}

Answer not_required(std::string_view name) {
  return error(-1106, fmt::format("Parameter '{}' sent when not required.", name));
}

Answer futures_refusal(Refusal refusal, const Instrument* instrument) {
  switch (refusal) {
    case Refusal::unknown_symbol:
      return error(-1121, "Invalid symbol.");
    case Refusal::duplicate_client_id:
      return error(-4116, "ClientOrderId is duplicated.");
    case Refusal::quantity_required:
      return mandatory("quantity");
    case Refusal::price_required:
      return mandatory("price");
    case Refusal::stop_price_required:
      return mandatory("triggerPrice");
    case Refusal::price_off_tick:
      return error(-4014, "Price not increased by tick size.");
    case Refusal::quantity_off_step:
      return error(-1111, "Precision is over the maximum defined for this asset.");
    case Refusal::quantity_out_of_range:
      return error(-4005, fmt::format("Quantity greater than max quantity or less than {}.",
                                      instrument ? format_trimmed(instrument->min_qty) : "0"));
    case Refusal::would_trigger_immediately:
      return error(-2021, "Order would immediately trigger.");
    case Refusal::would_take:
      return error(-5022,
                   "Due to the order could not be executed as maker, the Post Only order "
                   "will be rejected. The order will not be recorded in the order history");
    case Refusal::reduce_only_rejected:
      return error(-2022, "ReduceOnly Order is rejected.");
    case Refusal::insufficient_margin:
    case Refusal::insufficient_balance:
      return error(-2019, "Margin is insufficient.");
    case Refusal::unknown_order:
      return error(-2011, "Unknown order sent.");
    case Refusal::bad_leverage:
      return error(-4028, "Leverage is not valid");
    case Refusal::same_margin_type:
      return error(-4046, "No need to change margin type.");
    case Refusal::position_open:
      return error(-4048, "Margin type cannot be changed if there exists position.");
    case Refusal::no_mark_price:
      break;
  }
  return error(-1000, "An unknown error occured while processing the request.");
}

Fixed default_min_notional(std::string_view quote) {
  if (quote == "USDT" || quote == "USDC" || quote == "FDUSD") return 5 * kOne;
  if (quote == "BTC") return kOne / 10'000;
  return 0;
}

namespace {

bool below_min_notional(const Instrument& instrument, std::optional<Fixed> price,
                        std::optional<Fixed> qty) {
  return instrument.min_notional > 0 && price && qty && mul(*price, *qty) < instrument.min_notional;
}

}  // namespace

std::optional<Answer> futures_notional_refusal(const Instrument& instrument,
                                               std::optional<Fixed> price,
                                               std::optional<Fixed> qty) {
  if (!below_min_notional(instrument, price, qty)) return std::nullopt;
  return error(-4164, "Order's notional must be no smaller than " +
                          format_trimmed(instrument.min_notional) +
                          " (unless you choose reduce only).");
}

std::optional<Answer> spot_notional_refusal(const Instrument& instrument,
                                            std::optional<Fixed> price, std::optional<Fixed> qty) {
  if (!below_min_notional(instrument, price, qty)) return std::nullopt;
  return error(-1013, "Filter failure: NOTIONAL");
}

Answer spot_refusal(Refusal refusal) {
  switch (refusal) {
    case Refusal::unknown_symbol:
      return error(-1121, "Invalid symbol.");
    case Refusal::duplicate_client_id:
      return error(-2010, "Duplicate order sent.");
    case Refusal::quantity_required:
      return mandatory("quantity");
    case Refusal::price_required:
      return mandatory("price");
    case Refusal::stop_price_required:
      return mandatory("stopPrice");
    case Refusal::price_off_tick:
      return error(-1013, "Filter failure: PRICE_FILTER");
    case Refusal::quantity_off_step:
    case Refusal::quantity_out_of_range:
      return error(-1013, "Filter failure: LOT_SIZE");
    case Refusal::would_trigger_immediately:
      return error(-2010, "Stop price would trigger immediately.");
    case Refusal::would_take:
      return error(-2010, "Order would immediately match and take.");
    case Refusal::insufficient_balance:
    case Refusal::insufficient_margin:
      return error(-2010, "Account has insufficient balance for requested action.");
    case Refusal::unknown_order:
      return error(-2011, "Unknown order sent.");
    default:
      break;
  }
  return error(-1000, "An unknown error occured while processing the request.");
}

namespace {

bool plain_decimal(std::string_view text) {
  const auto point = text.find('.');
  const auto whole = text.substr(0, point);
  if (whole.empty() || whole.size() > 20) return false;
  for (char c : whole) {
    if (c < '0' || c > '9') return false;
  }
  if (point == std::string_view::npos) return true;
  const auto frac = text.substr(point + 1);
  if (frac.empty() || frac.size() > 20) return false;
  for (char c : frac) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> Args::text(std::string_view name, bool required) {
  const auto* value = params_.get(name);
  if (value == nullptr || value->empty()) {
    if (required) refuse(mandatory(name));
    return std::nullopt;
  }
  return *value;
}

std::optional<Fixed> Args::decimal(std::string_view name, bool required) {
  auto value = text(name, required);
  if (!value) return std::nullopt;
  if (!plain_decimal(*value)) {
    refuse(error(-1100, fmt::format("Illegal characters found in parameter '{}'; legal range is "
                                    "'^([0-9]{{1,20}})(\\.[0-9]{{1,20}})?$'.",
                                    name)));
    return std::nullopt;
  }
  auto parsed = parse_fixed(*value);
  if (!parsed) {
    refuse(error(-1111, "Precision is over the maximum defined for this asset."));
    return std::nullopt;
  }
  return parsed;
}

std::optional<std::int64_t> Args::integer(std::string_view name, bool required) {
  auto value = text(name, required);
  if (!value) return std::nullopt;
  std::int64_t out = 0;
  const auto* end = value->data() + value->size();
  if (value->size() > 20 || std::from_chars(value->data(), end, out).ptr != end || out < 0) {
    refuse(error(-1100, fmt::format("Illegal characters found in parameter '{}'; legal range is "
                                    "'^[0-9]{{1,20}}$'.",
                                    name)));
    return std::nullopt;
  }
  return out;
}

std::optional<bool> Args::flag(std::string_view name) {
  auto value = text(name);
  if (!value) return std::nullopt;
  std::string v = *value;
  for (auto& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (v == "true") return true;
  if (v == "false") return false;
  refuse(error(-1100, fmt::format("Illegal characters found in parameter '{}'; legal range is "
                                  "'true, false'.",
                                  name)));
  return std::nullopt;
}

std::string side_name(Side side) { return side == Side::buy ? "BUY" : "SELL"; }

std::string futures_type_name(OrderType type) {
  switch (type) {
    case OrderType::market:
      return "MARKET";
    case OrderType::limit:
    case OrderType::limit_maker:
      return "LIMIT";
    case OrderType::stop_market:
      return "STOP_MARKET";
    case OrderType::stop_limit:
      return "STOP";
    case OrderType::take_profit_market:
      return "TAKE_PROFIT_MARKET";
    case OrderType::take_profit_limit:
      return "TAKE_PROFIT";
  }
  return "LIMIT";
}

std::string spot_type_name(OrderType type) {
  switch (type) {
    case OrderType::market:
      return "MARKET";
    case OrderType::limit:
      return "LIMIT";
    case OrderType::limit_maker:
      return "LIMIT_MAKER";
    case OrderType::stop_market:
      return "STOP_LOSS";
    case OrderType::stop_limit:
      return "STOP_LOSS_LIMIT";
    case OrderType::take_profit_market:
      return "TAKE_PROFIT";
    case OrderType::take_profit_limit:
      return "TAKE_PROFIT_LIMIT";
  }
  return "LIMIT";
}

std::string status_name(OrderStatus status) {
  switch (status) {
    case OrderStatus::open:
      return "NEW";
    case OrderStatus::partially_filled:
      return "PARTIALLY_FILLED";
    case OrderStatus::filled:
      return "FILLED";
    case OrderStatus::canceled:
      return "CANCELED";
    case OrderStatus::expired:
      return "EXPIRED";
  }
  return "NEW";
}

std::string conditional_status_name(ConditionalStatus status) {
  switch (status) {
    case ConditionalStatus::open:
      return "NEW";
    case ConditionalStatus::canceled:
      return "CANCELED";
    case ConditionalStatus::triggering:
      return "TRIGGERING";
    case ConditionalStatus::triggered:
      return "TRIGGERED";
    case ConditionalStatus::finished:
      return "FINISHED";
    case ConditionalStatus::rejected:
      return "REJECTED";
    case ConditionalStatus::expired:
      return "EXPIRED";
  }
  return "NEW";
}

std::string exec_name(Exec exec) {
  switch (exec) {
    case Exec::fresh:
      return "NEW";
    case Exec::trade:
      return "TRADE";
    case Exec::canceled:
      return "CANCELED";
    case Exec::expired:
      return "EXPIRED";
    case Exec::triggered:
    case Exec::amended:
      return "AMENDMENT";
  }
  return "NEW";
}

Format futures_format(const Instrument& instrument) {
  return {decimals_of(instrument.tick), decimals_of(instrument.step)};
}

json::object futures_order(const Order& o, const Instrument& inst) {
  const auto f = futures_format(inst);
  json::object out;
  out["orderId"] = o.id;
  out["symbol"] = o.symbol;
  out["status"] = status_name(o.status);
  out["clientOrderId"] = o.client_id;
  out["price"] = format_fixed(o.price, f.price);
  out["avgPrice"] = format_fixed(o.avg_price(), std::max(f.price, 5));
  out["origQty"] = format_fixed(o.qty, f.qty);
  out["executedQty"] = format_fixed(o.executed, f.qty);
  out["cumQty"] = format_fixed(o.executed, f.qty);
  out["cumQuote"] = format_trimmed(o.cum_quote);
  out["timeInForce"] = o.time_in_force;
  out["type"] = futures_type_name(o.type);
  out["reduceOnly"] = o.reduce_only;
  out["closePosition"] = o.close_position;
  out["side"] = side_name(o.side);
  out["positionSide"] = "BOTH";
  out["stopPrice"] = format_fixed(o.stop_price, f.price);
  out["workingType"] = "CONTRACT_PRICE";
  out["priceProtect"] = false;
  out["origType"] = futures_type_name(o.type);
  out["priceMatch"] = "NONE";
  out["selfTradePreventionMode"] = "EXPIRE_MAKER";
  out["goodTillDate"] = 0;
  out["time"] = o.time;
  out["updateTime"] = o.update_time;
  return out;
}

json::object algo_order(const Conditional& c, const Instrument& inst) {
  const auto f = futures_format(inst);
  json::object out;
  out["algoId"] = c.id;
  out["clientAlgoId"] = c.client_id;
  out["algoType"] = "CONDITIONAL";
  out["orderType"] = futures_type_name(c.type);
  out["symbol"] = c.symbol;
  out["side"] = side_name(c.side);
  out["positionSide"] = "BOTH";
  out["timeInForce"] = c.time_in_force;
  out["quantity"] = format_fixed(c.qty, f.qty);
  out["algoStatus"] = conditional_status_name(c.status);
  out["actualOrderId"] = c.child_order_id != 0 ? std::to_string(c.child_order_id) : "";
  out["actualPrice"] = format_fixed(c.child_avg, f.price);
  out["triggerPrice"] = format_fixed(c.trigger, f.price);
  out["price"] = format_fixed(c.price, f.price);
  out["icebergQuantity"] = nullptr;
  out["tpTriggerPrice"] = "0.000";
  out["tpPrice"] = "0.000";
  out["slTriggerPrice"] = "0.000";
  out["slPrice"] = "0.000";
  out["tpOrderType"] = "";
  out["selfTradePreventionMode"] = "EXPIRE_MAKER";
  out["workingType"] = "CONTRACT_PRICE";
  out["priceMatch"] = "NONE";
  out["closePosition"] = c.close_position;
  out["priceProtect"] = false;
  out["reduceOnly"] = c.reduce_only;
  out["createTime"] = c.create_time;
  out["updateTime"] = c.update_time;
  out["triggerTime"] = c.trigger_time;
  out["goodTillDate"] = 0;
  return out;
}

json::object spot_order(const Order& o) {
  json::object out;
  out["symbol"] = o.symbol;
  out["orderId"] = o.id;
  out["orderListId"] = o.list_id;
  out["clientOrderId"] = o.client_id;
  out["price"] = format_fixed(o.price, 8);
  out["origQty"] = format_fixed(o.qty, 8);
  out["executedQty"] = format_fixed(o.executed, 8);
  out["cummulativeQuoteQty"] = format_fixed(o.cum_quote, 8);
  out["status"] = status_name(o.status);
  out["timeInForce"] = o.time_in_force;
  out["type"] = spot_type_name(o.type);
  out["side"] = side_name(o.side);
  out["stopPrice"] = format_fixed(o.stop_price, 8);
  out["icebergQty"] = "0.00000000";
  out["time"] = o.time;
  out["updateTime"] = o.update_time;
  out["isWorking"] = o.working;
  out["workingTime"] = o.working_time;
  out["origQuoteOrderQty"] = "0.00000000";
  out["selfTradePreventionMode"] = "EXPIRE_MAKER";
  return out;
}

std::string order_trade_update(const Order& o, Exec exec, const Instrument& inst,
                               std::int64_t now) {
  const auto f = futures_format(inst);
  const Fill none;
  const Fill& fill = exec == Exec::trade && o.last_fill ? *o.last_fill : none;
  json::object order;
  order["s"] = o.symbol;
  order["c"] = o.client_id;
  order["S"] = side_name(o.side);
  order["o"] = futures_type_name(o.type);
  order["f"] = o.time_in_force;
  order["q"] = format_fixed(o.qty, f.qty);
  order["p"] = format_fixed(o.price, f.price);
  order["ap"] = format_fixed(o.avg_price(), std::max(f.price, 5));
  order["sp"] = format_fixed(o.stop_price, f.price);
  order["x"] = exec_name(exec);
  order["X"] = status_name(o.status);
  order["i"] = o.id;
  order["l"] = format_fixed(fill.qty, f.qty);
  order["z"] = format_fixed(o.executed, f.qty);
  order["L"] = format_fixed(fill.price, f.price);
  order["N"] = fill.commission_asset.empty() ? "USDT" : fill.commission_asset;
  order["n"] = format_fixed(fill.commission, 8);
  order["T"] = o.update_time;
  order["t"] = fill.trade_id;
  order["b"] = "0";
  order["a"] = "0";
  order["m"] = fill.maker;
  order["R"] = o.reduce_only;
  order["wt"] = "CONTRACT_PRICE";
  order["ot"] = futures_type_name(o.type);
  order["ps"] = "BOTH";
  order["cp"] = o.close_position;
  order["rp"] = format_fixed(fill.realized, 8);
  order["pP"] = false;
  order["si"] = 0;
  order["ss"] = 0;
  order["V"] = "EXPIRE_MAKER";
  order["pm"] = "NONE";
  order["gtd"] = 0;
  json::object event;
  event["e"] = "ORDER_TRADE_UPDATE";
  event["E"] = now;
  event["T"] = o.update_time;
  event["o"] = std::move(order);
  return json::serialize(event);
}

std::string algo_update(const Conditional& c, const Instrument& inst, std::int64_t now) {
  const auto f = futures_format(inst);
  json::object order;
  order["caid"] = c.client_id;
  order["aid"] = c.id;
  order["at"] = "CONDITIONAL";
  order["o"] = futures_type_name(c.type);
  order["s"] = c.symbol;
  order["S"] = side_name(c.side);
  order["ps"] = "BOTH";
  order["f"] = c.time_in_force;
  order["q"] = format_fixed(c.qty, f.qty);
  order["X"] = conditional_status_name(c.status);
  order["ai"] = c.child_order_id != 0 ? std::to_string(c.child_order_id) : "";
  order["ap"] = format_fixed(c.child_avg, std::max(f.price, 5));
  order["aq"] = format_fixed(c.child_executed, f.qty);
  order["act"] = c.type == OrderType::stop_limit || c.type == OrderType::take_profit_limit
                     ? "LIMIT"
                     : "MARKET";
  order["tp"] = format_fixed(c.trigger, f.price);
  order["p"] = format_fixed(c.price, f.price);
  order["V"] = "EXPIRE_MAKER";
  order["wt"] = "CONTRACT_PRICE";
  order["pm"] = "NONE";
  order["cp"] = c.close_position;
  order["pP"] = false;
  order["R"] = c.reduce_only;
  order["tt"] = c.trigger_time;
  order["gtd"] = 0;
  if (!c.reason.empty()) order["rm"] = c.reason;
  json::object event;
  event["e"] = "ALGO_UPDATE";
  event["T"] = c.update_time;
  event["E"] = now;
  event["o"] = std::move(order);
  return json::serialize(event);
}

std::string account_update(const AccountEvent& change, const std::string& settle_asset,
                           const std::function<const Instrument*(const std::string&)>& instrument,
                           std::int64_t now) {
  json::array balances;
  balances.push_back(json::object{{"a", settle_asset},
                                  {"wb", format_fixed(change.wallet, 8)},
                                  {"cw", format_fixed(change.wallet, 8)},
                                  {"bc", "0"}});
  json::array positions;
  for (const auto& [symbol, p] : change.positions) {
    const auto* inst = instrument(symbol);
    if (inst == nullptr) continue;
    const auto f = futures_format(*inst);
    const auto mark = change.marks.find(symbol);
    const Fixed m = mark == change.marks.end() ? p.entry : mark->second;
    positions.push_back(json::object{{"s", symbol},
                                     {"pa", format_fixed(p.amount, f.qty)},
                                     {"ep", format_fixed(p.entry, std::max(f.price, 5))},
                                     {"bep", format_fixed(p.entry, std::max(f.price, 5))},
                                     {"cr", "0"},
                                     {"up", format_fixed(mul(m - p.entry, p.amount), 8)},
                                     {"mt", p.isolated ? "isolated" : "cross"},
                                     {"iw", "0"},
                                     {"ps", "BOTH"}});
  }
  json::object event;
  event["e"] = "ACCOUNT_UPDATE";
  event["E"] = now;
  event["T"] = now;
  event["a"] =
      json::object{{"m", "ORDER"}, {"B", std::move(balances)}, {"P", std::move(positions)}};
  return json::serialize(event);
}

std::optional<OrderRef> read_order_ref(Args& a, std::string_view id_key,
                                       std::string_view client_key) {
  OrderRef ref;
  ref.id = a.integer(id_key).value_or(0);
  ref.client_id = a.text(client_key).value_or("");
  if (a.failed()) return std::nullopt;
  if (ref.id == 0 && ref.client_id.empty()) {
    a.refuse(error(-1102, fmt::format("Param '{}' or '{}' must be sent, but both were empty/null!",
                                      client_key, id_key)));
    return std::nullopt;
  }
  return ref;
}

}  // namespace ht::testbed::binance
