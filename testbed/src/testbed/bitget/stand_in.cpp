#include "testbed/bitget/stand_in.h"

#include <fmt/format.h>

#include <boost/asio/io_context.hpp>

#include "net/digest.h"
#include "testbed/bitget/state.h"
#include "testbed/rest_stand_in_impl.h"

namespace ht::testbed::bitget {
namespace json = boost::json;

namespace {

Market::Config futures_config() {
  // Bitget's regular futures fees: 0.02 % maker, 0.06 % taker.
  return {MarketKind::derivatives, "USDT", 20'000, 60'000, 1'100'000'001};
}

}  // namespace

Answer ok(json::value data, std::int64_t now) {
  json::object body{
      {"code", "00000"}, {"msg", "success"}, {"requestTime", now}, {"data", std::move(data)}};
  return Answer{200, "application/json", {}, json::serialize(body)};
}

Answer refuse(std::string_view code, std::string_view msg, std::int64_t now, int status) {
  json::object body{{"code", code}, {"msg", msg}, {"requestTime", now}, {"data", nullptr}};
  return Answer{status, "application/json", {}, json::serialize(body)};
}

std::string product_of(const std::string& symbol) {
  const bool demo = symbol.size() > 6 && symbol.front() == 'S' && symbol.ends_with("SUSDT");
  return demo ? "SUSDT-FUTURES" : "USDT-FUTURES";
}

State::State(boost::asio::io_context& io, Clock& clock, Faults& faults,
             std::optional<net::TlsIdentity> tls)
    : io(io), clock(clock), faults(faults), tls(std::move(tls)), market(futures_config(), clock) {}

std::optional<Instrument> State::instrument(const std::string& symbol) const {
  std::lock_guard lock(mutex);
  auto it = instruments.find(symbol);
  if (it == instruments.end()) return std::nullopt;
  return it->second;
}

FieldRefusal State::field_refusal() const {
  return [this](FieldProblem problem, std::string_view name) {
    if (problem == FieldProblem::missing) {
      return refuse("40017", fmt::format("Parameter {} cannot be empty", name), now());
    }
    return refuse("40017", fmt::format("Parameter verification failed {}", name), now());
  };
}

Gate State::gate() {
  Gate g;
  g.parse = [this](const net::ServerRequest& r) -> std::variant<Answer, Params> {
    auto params = parse_params(r.query, "");
    if (!params) return refuse("40017", "Parameter verification failed", now());
    return std::move(*params);
  };
  g.admit = [this](Access access, const net::ServerRequest& r, const Params&,
                   std::string& account) -> std::optional<Answer> {
    if (access == Access::open) return std::nullopt;
    const auto key = r.header("ACCESS-KEY");
    if (!key || key->empty()) return refuse("40001", "ACCESS_KEY cannot be empty", now());
    Key entry;
    {
      std::lock_guard lock(mutex);
      auto it = keys.find(std::string(*key));
      if (it == keys.end()) return refuse("40006", "Invalid ACCESS_KEY", now());
      entry = it->second;
    }
    const auto passphrase = r.header("ACCESS-PASSPHRASE");
    if (!passphrase || passphrase->empty()) {
      return refuse("40011", "ACCESS_PASSPHRASE cannot be empty", now());
    }
    if (*passphrase != entry.passphrase) {
      return refuse("40012", "apikey/password is incorrect", now());
    }
    const auto stamp = r.header("ACCESS-TIMESTAMP");
    if (!stamp || stamp->empty()) return refuse("40003", "ACCESS_TIMESTAMP cannot be empty", now());
    const auto at = parse_whole(*stamp);
    if (!at) return refuse("40005", "Invalid ACCESS_TIMESTAMP", now());
    if (*at < now() - 30'000 || *at > now() + 30'000) {
      return refuse("40008", "Request timestamp expired", now());
    }
    const auto sign = r.header("ACCESS-SIGN");
    if (!sign || sign->empty()) return refuse("40002", "ACCESS_SIGN cannot be empty", now());
    // timestamp + METHOD + requestPath ["?" + queryString] + body, as received.
    const std::string prehash = std::string(*stamp) + r.method + r.target + r.body;
    if (!net::equal_constant_time(*sign, net::base64(net::hmac_sha256(entry.secret, prehash)))) {
      return refuse("40009", "sign signature error", now());
    }
    account = std::string(*key);
    return std::nullopt;
  };
  g.not_found = [](const net::ServerRequest&) { return Answer{404, "text/plain", {}, ""}; };
  return g;
}

bool State::hedge_mode(const std::string& account, const std::string& product) const {
  std::lock_guard lock(mutex);
  return hedge_accounts.contains({account, product});
}

std::string State::hold_side(const std::string& account, const std::string& symbol,
                             bool long_side) const {
  if (hedge_mode(account, product_of(symbol))) return long_side ? "long" : "short";
  return long_side ? "buy" : "sell";
}

std::variant<Answer, Plan> State::place_plan(const std::string& account, const std::string& symbol,
                                             const std::string& plan_type, Fixed trigger) {
  const auto acct = market.account(account);
  Fixed amount = 0;
  if (acct) {
    auto it = acct->positions.find(symbol);
    if (it != acct->positions.end()) amount = it->second.amount;
  }
  if (amount == 0) return refuse("22002", "No position to set TP/SL", now());
  const bool long_side = amount > 0;
  const bool loss = plan_type == "pos_loss";
  const Fixed mark = market.mark(symbol).value_or(0);
  // A long's stop below the price and its target above; a short's the reverse.
  if (loss == long_side ? trigger >= mark : trigger <= mark) {
    return refuse(
        "40915",
        fmt::format("The {} price must be {} than the current price",
                    loss ? "stop loss" : "take profit", loss == long_side ? "lower" : "higher"),
        now());
  }
  NewConditional c;
  c.account = account;
  c.symbol = symbol;
  c.side = long_side ? Side::sell : Side::buy;
  c.type = loss ? OrderType::stop_market : OrderType::take_profit_market;
  c.trigger = trigger;
  c.close_position = true;
  // "pos_profit: position take profit; pos_loss: position stop loss": they belong to the
  // position and end with it, unlike the sized profit_plan and loss_plan.
  // https://www.bitget.com/api-doc/contract/plan/Place-Tpsl-Order
  c.with_position = true;
  const auto placed = market.place_conditional(c);
  if (!placed.ok()) return refuse("40808", "Parameter verification exception triggerPrice", now());
  Plan plan{placed->id, account, symbol, plan_type, hold_side(account, symbol, long_side),
            trigger,    now()};
  std::lock_guard lock(mutex);
  plans[plan.conditional_id] = plan;
  return plan;
}

// Live and demo trading share Bitget's one REST host.
std::vector<std::pair<std::string, std::string>> StandIn::endpoints() const {
  const auto rest = origin();
  return {{"bitget.rest", rest}, {"bitget.demo.rest", rest}};
}

void StandIn::add_account(const AccountSetup& account) {
  {
    std::lock_guard lock(state_->mutex);
    state_->keys[account.api_key] = {account.secret, account.passphrase};
  }
  state_->market.open_account(account.api_key);
  state_->market.set_wallet(account.api_key, account.wallet);
}

void StandIn::add_symbol(Instrument instrument) {
  {
    std::lock_guard lock(state_->mutex);
    state_->instruments[instrument.symbol] = instrument;
  }
  state_->market.add_instrument(std::move(instrument));
}

}  // namespace ht::testbed::bitget

namespace ht::testbed {
template class RestStandIn<bitget::State>;
}  // namespace ht::testbed
