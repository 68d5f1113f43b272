#include "testbed/okx/stand_in.h"

#include <fmt/format.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>

#include "net/digest.h"
#include "testbed/okx/state.h"
#include "testbed/rest_stand_in_impl.h"

namespace ht::testbed::okx {
namespace json = boost::json;

namespace {

Market::Config swap_config() {
  // OKX's regular swap fees: 0.02 % maker, 0.05 % taker.
  return {MarketKind::derivatives, "USDT", 20'000, 50'000, 700'000'001};
}

// "2020-12-08T09:08:57.715Z" in milliseconds since the epoch; nothing for any other form.
std::optional<std::int64_t> iso_ms(std::string_view text) {
  if (text.size() != 24 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != '.' || text[23] != 'Z') {
    return std::nullopt;
  }
  auto number = [&](std::size_t at, std::size_t length) -> std::optional<int> {
    auto n = parse_whole(text.substr(at, length));
    if (!n || *n < 0) return std::nullopt;
    return static_cast<int>(*n);
  };
  const auto y = number(0, 4), mo = number(5, 2), d = number(8, 2), h = number(11, 2),
             mi = number(14, 2), s = number(17, 2), ms = number(20, 3);
  if (!y || !mo || !d || !h || !mi || !s || !ms) return std::nullopt;
  using namespace std::chrono;
  const year_month_day date{year(*y), month(static_cast<unsigned>(*mo)),
                            day(static_cast<unsigned>(*d))};
  if (!date.ok() || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
  const auto at = sys_days(date) + hours(*h) + minutes(*mi) + seconds(*s) + milliseconds(*ms);
  return duration_cast<milliseconds>(at.time_since_epoch()).count();
}

}  // namespace

Answer ok(json::array data) {
  json::object body{{"code", "0"}, {"msg", ""}, {"data", std::move(data)}};
  return Answer{200, "application/json", {}, json::serialize(body)};
}

Answer refuse(std::string_view code, std::string_view msg, int status, json::array data) {
  json::object body{{"code", code}, {"msg", msg}, {"data", std::move(data)}};
  return Answer{status, "application/json", {}, json::serialize(body)};
}

Answer refuse_item(std::string_view s_code, std::string_view s_msg, json::object item) {
  item["sCode"] = s_code;
  item["sMsg"] = s_msg;
  return refuse("1", "All operations failed", 200, json::array{std::move(item)});
}

State::State(boost::asio::io_context& io, Clock& clock, Faults& faults,
             std::optional<net::TlsIdentity> tls)
    : io(io), clock(clock), faults(faults), tls(std::move(tls)), market(swap_config(), clock) {}

std::optional<Swap> State::swap(const std::string& inst_id) const {
  std::lock_guard lock(mutex);
  auto it = swaps.find(inst_id);
  if (it == swaps.end()) return std::nullopt;
  return it->second;
}

FieldRefusal State::field_refusal() const {
  return [](FieldProblem problem, std::string_view name) {
    if (problem == FieldProblem::missing) {
      return refuse("50014", fmt::format("Parameter {} can not be empty.", name));
    }
    return refuse("51000", fmt::format("Parameter {} error", name));
  };
}

Gate State::gate() {
  Gate g;
  g.parse = [](const net::ServerRequest& r) -> std::variant<Answer, Params> {
    auto params = parse_params(r.query, "");
    if (!params) return refuse("51000", "Parameter error");
    return std::move(*params);
  };
  g.admit = [this](Access access, const net::ServerRequest& r, const Params&,
                   std::string& account) -> std::optional<Answer> {
    if (access == Access::open) return std::nullopt;
    const auto key = r.header("OK-ACCESS-KEY");
    if (!key || key->empty()) {
      return refuse("50103", "Request header OK-ACCESS-KEY cannot be empty.", 401);
    }
    Key entry;
    {
      std::lock_guard lock(mutex);
      auto it = keys.find(std::string(*key));
      if (it == keys.end()) return refuse("50111", "Invalid OK-ACCESS-KEY.", 401);
      entry = it->second;
    }
    const auto passphrase = r.header("OK-ACCESS-PASSPHRASE");
    if (!passphrase || passphrase->empty()) {
      return refuse("50104", "Request header OK-ACCESS-PASSPHRASE cannot be empty.", 401);
    }
    if (*passphrase != entry.passphrase) {
      return refuse("50105", "Request header OK-ACCESS-PASSPHRASE incorrect.", 401);
    }
    const auto stamp = r.header("OK-ACCESS-TIMESTAMP");
    if (!stamp || stamp->empty()) {
      return refuse("50107", "Request header OK-ACCESS-TIMESTAMP cannot be empty.", 401);
    }
    // A Unix-millisecond timestamp instead of the ISO form is refused like an expired one.
    const auto at = iso_ms(*stamp);
    if (!at || *at < now() - 30'000 || *at > now() + 30'000) {
      return refuse("50102", "Timestamp request expired.", 401);
    }
    const auto sign = r.header("OK-ACCESS-SIGN");
    if (!sign || sign->empty()) {
      return refuse("50106", "Request header OK-ACCESS-SIGN cannot be empty.", 401);
    }
    // "GET request parameters are counted as requestpath, not body": the target as received.
    const std::string prehash = std::string(*stamp) + r.method + r.target + r.body;
    if (!net::equal_constant_time(*sign, net::base64(net::hmac_sha256(entry.secret, prehash)))) {
      return refuse("50113", "Invalid Sign", 401);
    }
    const auto simulated = r.header("x-simulated-trading");
    if (entry.demo != (simulated && *simulated == "1")) {
      return refuse("50101", "APIKey does not match current environment.", 401);
    }
    account = std::string(*key);
    return std::nullopt;
  };
  g.not_found = [](const net::ServerRequest&) { return Answer{404, "text/plain", {}, ""}; };
  return g;
}

std::variant<Answer, Algo> State::place_algo(const std::string& account, const std::string& inst_id,
                                             const std::string& ord_type, std::optional<Fixed> tp,
                                             std::optional<Fixed> sl) {
  const auto acct = market.account(account);
  Fixed amount = 0;
  if (acct) {
    auto it = acct->positions.find(inst_id);
    if (it != acct->positions.end()) amount = it->second.amount;
  }
  if (amount == 0) {
    return refuse_item("51169",
                       "Order failed because you don't have any positions in this direction for "
                       "this contract to reduce or close.",
                       json::object{{"algoId", ""}});
  }
  const Fixed last = market.mark(inst_id).value_or(0);
  const bool long_side = amount > 0;
  // A long's stop below the price and its target above; a short's the reverse.
  if (sl && (long_side ? *sl >= last : *sl <= last)) {
    return refuse_item("51280",
                       long_side ? "SL trigger price must be less than the last price."
                                 : "SL trigger price must be greater than the last price.",
                       json::object{{"algoId", ""}});
  }
  if (tp && (long_side ? *tp <= last : *tp >= last)) {
    return refuse_item("51279",
                       long_side ? "TP trigger price must be greater than the last price."
                                 : "TP trigger price must be less than the last price.",
                       json::object{{"algoId", ""}});
  }
  Algo algo;
  algo.account = account;
  algo.inst_id = inst_id;
  algo.ord_type = ord_type;
  algo.created = now();
  auto leg = [&](Fixed trigger, OrderType type) -> std::int64_t {
    NewConditional c;
    c.account = account;
    c.symbol = inst_id;
    c.side = long_side ? Side::sell : Side::buy;
    c.type = type;
    c.trigger = trigger;
    c.close_position = true;
    const auto placed = market.place_conditional(c);
    return placed.ok() ? placed->id : 0;
  };
  if (tp) {
    algo.tp = *tp;
    algo.tp_id = leg(*tp, OrderType::take_profit_market);
  }
  if (sl) {
    algo.sl = *sl;
    algo.sl_id = leg(*sl, OrderType::stop_market);
  }
  if ((tp && algo.tp_id == 0) || (sl && algo.sl_id == 0)) {
    return refuse_item("51000", "Parameter triggerPx error", json::object{{"algoId", ""}});
  }
  std::lock_guard lock(mutex);
  algo.id = next_algo++;
  algos[algo.id] = algo;
  return algo;
}

bool State::algo_live(const Algo& algo) const {
  for (auto id : {algo.tp_id, algo.sl_id}) {
    if (id == 0) continue;
    const auto c = market.conditional(algo.account, {id, {}});
    if (c && c->is_open()) return true;
  }
  return false;
}

// Live and demo trading share OKX's one REST host.
std::vector<std::pair<std::string, std::string>> StandIn::endpoints() const {
  const auto rest = origin();
  return {{"okx.rest", rest}, {"okx.demo.rest", rest}};
}

void StandIn::add_account(const AccountSetup& account) {
  {
    std::lock_guard lock(state_->mutex);
    state_->keys[account.api_key] = {account.secret, account.passphrase, account.demo};
  }
  state_->market.open_account(account.api_key);
  state_->market.set_wallet(account.api_key, account.wallet);
}

void StandIn::set_books(
    std::function<std::optional<boost::json::object>(const std::string&, std::size_t)> books) {
  std::lock_guard lock(state_->mutex);
  state_->books = std::move(books);
}

void StandIn::add_swap(const Swap& swap) {
  {
    std::lock_guard lock(state_->mutex);
    state_->swaps[swap.inst_id] = swap;
  }
  // The model counts base units: a contract is ct_val of them.
  Instrument inst;
  inst.symbol = swap.inst_id;
  inst.base = swap.base;
  inst.quote = "USDT";
  inst.tick = swap.tick_sz;
  inst.step = mul(swap.lot_sz, swap.ct_val);
  inst.min_qty = mul(swap.min_sz, swap.ct_val);
  state_->market.add_instrument(std::move(inst));
}

}  // namespace ht::testbed::okx

namespace ht::testbed {
template class RestStandIn<okx::State>;
}  // namespace ht::testbed
