#include "testbed/bybit/stand_in.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>

#include "net/digest.h"
#include "testbed/bybit/state.h"
#include "testbed/rest_stand_in_impl.h"

namespace ht::testbed::bybit {
namespace json = boost::json;

namespace {

Market::Config linear_config() {
  // Bybit's regular linear fees: 0.02 % maker, 0.055 % taker.
  Market::Config config{MarketKind::derivatives, "USDT", 20'000, 55'000, 1'000'001};
  // An order sent without an orderLinkId lists it as "".
  config.generates_client_ids = false;
  // Conditional orders share the orderId of ordinary ones: their ids start elsewhere.
  config.first_conditional_id = 9'000'000'001;
  return config;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

Answer ok(json::value result, std::int64_t now) {
  json::object body{{"retCode", 0},
                    {"retMsg", "OK"},
                    {"result", std::move(result)},
                    {"retExtInfo", json::object{}},
                    {"time", now}};
  return Answer{200, "application/json", {}, json::serialize(body)};
}

Answer refuse(int code, std::string_view msg, std::int64_t now) {
  json::object body{{"retCode", code},
                    {"retMsg", msg},
                    {"result", json::object{}},
                    {"retExtInfo", json::object{}},
                    {"time", now}};
  return Answer{200, "application/json", {}, json::serialize(body)};
}

std::optional<Answer> wrong_side(bool long_side, Fixed base, std::optional<Fixed> take_profit,
                                 std::optional<Fixed> stop_loss, std::int64_t now) {
  const char* held = long_side ? "Buy" : "Sell";
  auto refusal = [&](const char* leg, Fixed price, bool below) {
    return refuse(
        10001,
        fmt::format("{}:{} set for {} position should {} than base_price:{}??LastPrice", leg,
                    format_trimmed(price), held, below ? "lower" : "higher", format_trimmed(base)),
        now);
  };
  // A long's stop sits below the price and its target above; a short's the other way round.
  if (stop_loss && *stop_loss > 0 && (long_side ? *stop_loss >= base : *stop_loss <= base)) {
    return refusal("StopLoss", *stop_loss, long_side);
  }
  if (take_profit && *take_profit > 0 &&
      (long_side ? *take_profit <= base : *take_profit >= base)) {
    return refusal("TakeProfit", *take_profit, !long_side);
  }
  return std::nullopt;
}

State::State(boost::asio::io_context& io, Clock& clock, Faults& faults,
             std::optional<net::TlsIdentity> tls)
    : io(io), clock(clock), faults(faults), tls(std::move(tls)), market(linear_config(), clock) {}

std::optional<Instrument> State::instrument(const std::string& symbol) const {
  std::lock_guard lock(mutex);
  auto it = instruments.find(symbol);
  if (it == instruments.end()) return std::nullopt;
  return it->second;
}

FieldRefusal State::field_refusal() {
  return [this](FieldProblem problem, std::string_view name) {
    switch (problem) {
      case FieldProblem::missing:
        return refuse(10001, fmt::format("params error: {} is required", name), now());
      case FieldProblem::not_text:
        return refuse(10001, fmt::format("params error: {} must be a string", name), now());
      case FieldProblem::not_boolean:
        return refuse(10001, fmt::format("params error: {} must be a boolean", name), now());
      default:
        return refuse(10001, fmt::format("params error: {} invalid", name), now());
    }
  };
}

Gate State::gate() {
  Gate g;
  g.parse = [this](const net::ServerRequest& r) -> std::variant<Answer, Params> {
    auto params = parse_params(r.query, "");
    if (!params) return refuse(10001, "params error: the query is malformed", now());
    return std::move(*params);
  };
  g.admit = [this](Access access, const net::ServerRequest& r, const Params&,
                   std::string& account) -> std::optional<Answer> {
    if (access == Access::open) return std::nullopt;
    const auto key = r.header("X-BAPI-API-KEY");
    std::string secret;
    {
      std::lock_guard lock(mutex);
      auto it = key ? secrets.find(std::string(*key)) : secrets.end();
      if (it == secrets.end()) return refuse(10003, "API key is invalid.", now());
      secret = it->second;
    }
    const auto server = now();
    const auto stamp_header = r.header("X-BAPI-TIMESTAMP");
    const auto window_header = r.header("X-BAPI-RECV-WINDOW");
    const auto stamp = stamp_header ? parse_whole(*stamp_header) : std::nullopt;
    // "X-BAPI-RECV-WINDOW ... default 5000 ms" when not sent.
    const auto window =
        window_header ? parse_whole(*window_header) : std::optional<std::int64_t>(5000);
    if (!stamp || !window || *window <= 0) {
      return refuse(10002,
                    "invalid request, please check your server timestamp or recv_window param",
                    server);
    }
    const std::int64_t ts = stamp.value_or(0);
    const std::int64_t recv = window.value_or(0);
    // "server_time - recv_window <= timestamp < server_time + 1000"
    if (!(server - recv <= ts && ts < server + 1000)) {
      return refuse(
          10002,
          fmt::format("invalid request, please check your server timestamp or recv_window "
                      "param. req_timestamp[{}],server_timestamp[{}],recv_window[{}]",
                      ts, server, recv),
          server);
    }
    // The payload is the query of a GET and the body of a POST, exactly as received.
    const std::string_view payload = r.method == "GET" ? std::string_view(r.query) : r.body;
    const std::string origin =
        fmt::format("{}{}{}{}", *stamp_header, *key, window_header.value_or(""), payload);
    const auto expected = net::hex_lower(net::hmac_sha256(secret, origin));
    const auto sign = r.header("X-BAPI-SIGN");
    if (!sign || !net::equal_constant_time(lower(*sign), expected)) {
      // Bybit echoes the text it signed, so a client sees what it should have signed.
      return refuse(10004, fmt::format("error sign! origin_string[{}]", origin), server);
    }
    account = std::string(*key);
    return std::nullopt;
  };
  g.not_found = [](const net::ServerRequest&) { return Answer{404, "text/plain", {}, ""}; };
  return g;
}

std::optional<Answer> State::protect(const std::string& account, const std::string& symbol,
                                     std::optional<Fixed> take_profit,
                                     std::optional<Fixed> stop_loss, PriceKind tp_by,
                                     PriceKind sl_by) {
  const auto acct = market.account(account);
  Fixed amount = 0;
  if (acct) {
    auto it = acct->positions.find(symbol);
    if (it != acct->positions.end()) amount = it->second.amount;
  }
  if (amount == 0) return refuse(10001, "can not set tp/sl/ts for zero position", now());
  const Side close = amount > 0 ? Side::sell : Side::buy;
  if (auto wrong =
          wrong_side(amount > 0, market.mark(symbol).value_or(0), take_profit, stop_loss, now())) {
    return wrong;
  }
  Protection current;
  {
    std::lock_guard lock(mutex);
    current = protection[{account, symbol}];
  }
  auto replace = [&](std::optional<Fixed> price, std::int64_t& id, OrderType type,
                     PriceKind by) -> std::optional<Answer> {
    if (!price) return std::nullopt;
    if (id != 0) market.cancel_conditional(account, {id, {}});
    id = 0;
    if (*price == 0) return std::nullopt;  // "0" removes it
    NewConditional c;
    c.account = account;
    c.symbol = symbol;
    c.side = close;
    c.type = type;
    c.trigger = *price;
    c.trigger_by = by;
    c.close_position = true;
    // "The system will cancel these orders if the position is closed."
    // https://bybit-exchange.github.io/docs/v5/position/trading-stop
    c.with_position = true;
    const auto placed = market.place_conditional(c);
    if (!placed.ok()) return refuse(10001, "params error: tp/sl price invalid", now());
    id = placed->id;
    return std::nullopt;
  };
  auto refused = replace(take_profit, current.take_profit_id, OrderType::take_profit_market, tp_by);
  if (!refused) refused = replace(stop_loss, current.stop_loss_id, OrderType::stop_market, sl_by);
  std::lock_guard lock(mutex);
  protection[{account, symbol}] = current;
  return refused;
}

std::vector<std::pair<std::string, std::string>> StandIn::endpoints() const {
  const auto rest = origin();
  return {{"bybit.rest", rest}, {"bybit.demo.rest", rest}};
}

void StandIn::add_account(const AccountSetup& account) {
  {
    std::lock_guard lock(state_->mutex);
    state_->secrets[account.api_key] = account.secret;
  }
  state_->market.open_account(account.api_key);
  state_->market.set_wallet(account.api_key, account.wallet);
}

void StandIn::add_symbol(Instrument instrument) {
  instrument.quote = "USDT";
  {
    std::lock_guard lock(state_->mutex);
    state_->instruments[instrument.symbol] = instrument;
  }
  state_->market.add_instrument(std::move(instrument));
}

}  // namespace ht::testbed::bybit

namespace ht::testbed {
template class RestStandIn<bybit::State>;
}  // namespace ht::testbed
