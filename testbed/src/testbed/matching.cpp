#include "testbed/matching.h"

#include <algorithm>
#include <mutex>
#include <random>

namespace ht::testbed {
namespace {

bool is_limit_like(OrderType t) {
  return t == OrderType::limit || t == OrderType::limit_maker || t == OrderType::stop_limit ||
         t == OrderType::take_profit_limit;
}
bool is_stop_like(OrderType t) {
  return t == OrderType::stop_market || t == OrderType::stop_limit ||
         t == OrderType::take_profit_market || t == OrderType::take_profit_limit;
}
bool is_take_profit(OrderType t) {
  return t == OrderType::take_profit_market || t == OrderType::take_profit_limit;
}

// A stop triggers when the price moves through it against the position it protects; a
// take-profit when the price reaches it in the position's favour.
bool triggers(OrderType type, Side side, Fixed trigger, Fixed mark) {
  const bool buy = side == Side::buy;
  if (is_take_profit(type)) return buy ? mark <= trigger : mark >= trigger;
  return buy ? mark >= trigger : mark <= trigger;
}

// A working limit order the mark has reached.
bool crosses(const Order& o, Fixed mark) {
  return o.side == Side::buy ? mark <= o.price : mark >= o.price;
}

}  // namespace

struct Market::State {
  State(Config config, Clock& clock) : cfg(std::move(config)), clock(clock) {
    next_order = cfg.first_id;
    next_trade = cfg.first_id;
    next_conditional = cfg.first_conditional_id != 0 ? cfg.first_conditional_id : cfg.first_id;
    next_list = cfg.first_id;
    next_income = cfg.first_id;
  }

  Config cfg;
  Clock& clock;
  mutable std::mutex mutex;
  std::mutex delivery;  // keeps listeners' calls in the order of the changes
  std::function<void(const std::vector<Event>&)> listener;

  std::map<std::string, Instrument> instruments;
  std::map<std::string, Fixed> marks;
  std::map<std::pair<std::string, PriceKind>, Fixed> others;  // last and index prices set apart
  std::map<std::string, Account> accounts;
  std::map<std::int64_t, Order> orders;
  std::map<std::int64_t, Conditional> conditionals;
  std::map<std::int64_t, OrderList> lists;
  std::map<std::int64_t, Fixed> list_reserved;
  std::int64_t next_order, next_trade, next_conditional, next_list, next_income;
  std::mt19937_64 rng{0x48616c76};
  std::vector<Event> events;

  std::int64_t now() const { return clock.wall_ms(); }

  // The client id of an order or conditional sent with `sent`.
  std::string client_id(const std::string& sent) {
    return sent.empty() && cfg.generates_client_ids ? generated_id() : sent;
  }

  // Ids in the form the venues generate when the caller sends none.
  std::string generated_id() {
    static constexpr char alphabet[] =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string id(22, '0');
    for (auto& c : id) c = alphabet[rng() % 62];
    return id;
  }

  Account& acct(const std::string& id) {
    auto& a = accounts[id];
    a.id = id;
    return a;
  }

  std::optional<Fixed> mark_of(const std::string& symbol) const {
    auto it = marks.find(symbol);
    if (it == marks.end()) return std::nullopt;
    return it->second;
  }

  std::optional<Fixed> price_of(const std::string& symbol, PriceKind kind) const {
    if (kind != PriceKind::mark) {
      if (auto it = others.find({symbol, kind}); it != others.end()) return it->second;
    }
    return mark_of(symbol);
  }

  Fixed position_amount(const std::string& account, const std::string& symbol) {
    auto& positions = acct(account).positions;
    auto it = positions.find(symbol);
    return it == positions.end() ? 0 : it->second.amount;
  }

  // How much of an order's side can close: the size of an opposite position, else 0.
  Fixed closable(const std::string& account, const std::string& symbol, Side side) {
    const Fixed pos = position_amount(account, symbol);
    if (side == Side::sell && pos > 0) return pos;
    if (side == Side::buy && pos < 0) return -pos;
    return 0;
  }

  int leverage_of(const std::string& account, const std::string& symbol) {
    return acct(account).positions[symbol].leverage;
  }

  Fixed available_margin(const std::string& id) {
    auto& a = acct(id);
    Fixed avail = a.wallet;
    for (const auto& [symbol, p] : a.positions) {
      if (p.amount == 0) continue;
      const Fixed m = mark_of(symbol).value_or(p.entry);
      avail += mul(m - p.entry, p.amount);
      avail -= mul(abs_fixed(p.amount), m) / std::max(1, p.leverage);
    }
    for (const auto& [oid, o] : orders) {
      if (o.account != id || !o.is_open() || o.reduce_only || o.close_position) continue;
      const Fixed price = o.price > 0 ? o.price : mark_of(o.symbol).value_or(0);
      avail -= mul(o.qty - o.executed, price) / std::max(1, leverage_of(id, o.symbol));
    }
    return avail;
  }

  bool open_client_id_taken(const std::string& account, const std::string& client_id) const {
    return std::any_of(orders.begin(), orders.end(), [&](const auto& entry) {
      const auto& o = entry.second;
      return o.account == account && o.client_id == client_id && o.is_open();
    });
  }

  // Checks an order without changing anything.
  std::optional<Refusal> check(const NewOrder& n) const {
    auto it = instruments.find(n.symbol);
    if (it == instruments.end()) return Refusal::unknown_symbol;
    const auto& inst = it->second;
    if (!n.close_position) {
      if (!n.qty || *n.qty <= 0) return Refusal::quantity_required;
      if (!on_step(*n.qty, inst.step)) return Refusal::quantity_off_step;
      if (*n.qty < inst.min_qty || (inst.max_qty > 0 && *n.qty > inst.max_qty)) {
        return Refusal::quantity_out_of_range;
      }
    }
    if (is_limit_like(n.type)) {
      if (!n.price || *n.price <= 0) return Refusal::price_required;
      if (!on_step(*n.price, inst.tick)) return Refusal::price_off_tick;
    }
    if (is_stop_like(n.type)) {
      if (!n.stop_price || *n.stop_price <= 0) return Refusal::stop_price_required;
      if (!on_step(*n.stop_price, inst.tick)) return Refusal::price_off_tick;
    }
    if (!n.client_id.empty() && open_client_id_taken(n.account, n.client_id)) {
      return Refusal::duplicate_client_id;
    }
    const auto mark = mark_of(n.symbol);
    if (!mark) return Refusal::no_mark_price;
    if (is_stop_like(n.type) && triggers(n.type, n.side, *n.stop_price, *mark)) {
      return Refusal::would_trigger_immediately;
    }
    // A maker-only order (LIMIT_MAKER, or a limit with time in force GTX) must not take.
    if (n.type == OrderType::limit_maker ||
        (n.type == OrderType::limit && n.time_in_force == "GTX")) {
      Order probe;
      probe.side = n.side;
      probe.price = *n.price;
      if (crosses(probe, *mark)) return Refusal::would_take;
    }
    return std::nullopt;
  }

  // What a spot order must hold: the quote it may spend or the base it may sell.
  std::pair<std::string, Fixed> spot_need(const Instrument& inst, const NewOrder& n, Fixed mark) {
    if (n.side == Side::sell) return {inst.base, *n.qty};
    const Fixed price = n.price ? *n.price : mark;
    return {inst.quote, mul(*n.qty, price)};
  }

  Outcome<Order> place(NewOrder n, std::int64_t conditional_id = 0, std::int64_t list_id = -1,
                       bool reserve = true) {
    if (auto refusal = check(n)) return *refusal;
    const auto& inst = instruments.at(n.symbol);
    const Fixed mark = *mark_of(n.symbol);
    Fixed reserved = 0;
    if (cfg.kind == MarketKind::derivatives) {
      if (n.reduce_only || n.close_position) {
        if (closable(n.account, n.symbol, n.side) == 0) return Refusal::reduce_only_rejected;
      } else {
        const Fixed price = n.price ? *n.price : mark;
        const Fixed increase = std::max<Fixed>(0, *n.qty - closable(n.account, n.symbol, n.side));
        const Fixed need = mul(increase, price) / std::max(1, leverage_of(n.account, n.symbol));
        if (need > available_margin(n.account)) return Refusal::insufficient_margin;
      }
    } else {
      const auto [asset, need] = spot_need(inst, n, mark);
      auto& balance = acct(n.account).balances[asset];
      // The legs of a list draw on the list's one lock instead.
      if (reserve && balance.free < need) return Refusal::insufficient_balance;
      const bool rests = n.type != OrderType::market;
      if (rests && reserve) {
        balance.free -= need;
        balance.locked += need;
        reserved = need;
      }
    }
    Order o;
    o.id = next_order++;
    o.client_id = client_id(n.client_id);
    o.account = n.account;
    o.symbol = n.symbol;
    o.side = n.side;
    o.type = n.type;
    o.time_in_force = n.time_in_force;
    o.qty = n.qty.value_or(0);
    o.price = n.price.value_or(0);
    o.stop_price = n.stop_price.value_or(0);
    o.reduce_only = n.reduce_only;
    o.close_position = n.close_position;
    o.working = !is_stop_like(n.type);
    o.reserved = reserved;
    o.time = o.update_time = now();
    o.working_time = o.working ? o.time : -1;
    o.list_id = list_id;
    o.conditional_id = conditional_id;
    orders[o.id] = o;
    if (conditional_id != 0) {
      auto& c = conditionals.at(conditional_id);
      c.status = ConditionalStatus::triggered;
      c.child_order_id = o.id;
      c.update_time = now();
      events.push_back(ConditionalEvent{c});
    }
    events.push_back(OrderEvent{o, Exec::fresh});
    if (orders.at(o.id).working) start_working(o.id, mark);
    // Immediate-or-cancel and fill-or-kill keep nothing resting (fills here are whole).
    auto& placed = orders.at(o.id);
    if (placed.is_open() && placed.working &&
        (placed.time_in_force == "IOC" || placed.time_in_force == "FOK")) {
      finish(placed, OrderStatus::expired);
    }
    return orders.at(o.id);
  }

  // An order that has just begun to work takes what it can at the mark.
  void start_working(std::int64_t id, Fixed mark) {
    auto& o = orders.at(id);
    if (is_limit_like(o.type)) {
      if (crosses(o, mark)) fill(o, mark, o.qty - o.executed, false);
      return;
    }
    const Fixed want = o.close_position ? closable(o.account, o.symbol, o.side) : o.qty;
    fill(o, mark, want - o.executed, false);
    if (o.is_open()) finish(o, OrderStatus::expired);
  }

  // Moves the position by a fill and records in it the realised profit and what it closed.
  void apply_position(Account& a, const std::string& symbol, Side side, Fixed qty, Fixed price,
                      Fill& f) {
    auto& p = a.positions[symbol];
    p.update_time = now();
    const Fixed signed_qty = side == Side::buy ? qty : -qty;
    if (p.amount == 0 || (p.amount > 0) == (signed_qty > 0)) {
      const Fixed size = abs_fixed(p.amount);
      p.entry = div(mul(size, p.entry) + mul(qty, price), size + qty);
      p.amount += signed_qty;
      return;
    }
    const Fixed closing = std::min(qty, abs_fixed(p.amount));
    f.closed = closing;
    f.closed_entry = p.entry;
    f.realized = p.amount > 0 ? mul(price - p.entry, closing) : mul(p.entry - price, closing);
    const Fixed before = p.amount;
    p.amount += signed_qty;
    if (p.amount == 0) {
      p.entry = 0;
    } else if ((before > 0) != (p.amount > 0)) {
      p.entry = price;
    }
  }

  void add_income(Account& a, const std::string& type, const std::string& symbol, Fixed amount,
                  std::int64_t trade_id) {
    if (amount == 0) return;
    a.income.push_back({next_income++, type, symbol, cfg.settle_asset, amount, now(), trade_id});
  }

  void fill(Order& o, Fixed price, Fixed qty, bool maker) {
    if (qty <= 0) return;
    auto& a = acct(o.account);
    const auto& inst = instruments.at(o.symbol);
    if (cfg.kind == MarketKind::derivatives && (o.reduce_only || o.close_position)) {
      qty = std::min(qty, closable(o.account, o.symbol, o.side));
      if (qty <= 0) {
        finish(o, OrderStatus::expired);
        return;
      }
    }
    const Fixed fee_rate = maker ? cfg.maker_fee : cfg.taker_fee;
    Fill f;
    f.trade_id = next_trade++;
    f.price = price;
    f.qty = qty;
    f.quote = mul(qty, price);
    f.maker = maker;
    AccountEvent changed{o.account, {}, {}, 0, {}, {}, {}};
    if (cfg.kind == MarketKind::derivatives) {
      f.commission = mul(f.quote, fee_rate);
      f.commission_asset = cfg.settle_asset;
      apply_position(a, o.symbol, o.side, qty, price, f);
      a.wallet += f.realized - f.commission;
      add_income(a, "REALIZED_PNL", o.symbol, f.realized, f.trade_id);
      add_income(a, "COMMISSION", o.symbol, -f.commission, f.trade_id);
      changed.symbols.push_back(o.symbol);
      changed.assets.push_back(cfg.settle_asset);
    } else {
      settle_spot(a, inst, o, f, fee_rate);
      changed.assets = {inst.base, inst.quote};
    }
    o.executed += qty;
    o.cum_quote += f.quote;
    o.status =
        o.executed >= o.qty && o.qty > 0 ? OrderStatus::filled : OrderStatus::partially_filled;
    if (o.close_position && closable(o.account, o.symbol, o.side) == 0) {
      o.status = OrderStatus::filled;
    }
    // One time for the fill: the order's update (the event's "T") and the trade list's "time".
    const auto at = now();
    o.update_time = at;
    o.last_fill = f;
    a.trades.push_back({f.trade_id, o.id, o.list_id, o.symbol, o.side, f, at});
    events.push_back(OrderEvent{o, Exec::trade});
    events.push_back(snapshot(a, std::move(changed)));
    if (cfg.kind == MarketKind::derivatives && position_amount(o.account, o.symbol) == 0) {
      end_position_plans(o.account, o.symbol);
    }
    if (!o.is_open()) done(o);
  }

  void settle_spot(Account& a, const Instrument& inst, Order& o, Fill& f, Fixed fee_rate) {
    Fixed* pool = &o.reserved;
    if (o.list_id >= 0) pool = &list_reserved[o.list_id];
    if (o.side == Side::buy) {
      auto& quote = a.balances[inst.quote];
      if (*pool > 0) {
        const Fixed held = std::min(*pool, o.price > 0 ? mul(f.qty, o.price) : f.quote);
        *pool -= held;
        quote.locked -= held;
        quote.free += held - f.quote;
      } else {
        quote.free -= f.quote;
      }
      f.commission = mul(f.qty, fee_rate);
      f.commission_asset = inst.base;
      a.balances[inst.base].free += f.qty - f.commission;
    } else {
      auto& base = a.balances[inst.base];
      if (*pool > 0) {
        const Fixed held = std::min(*pool, f.qty);
        *pool -= held;
        base.locked -= held;
        base.free += held - f.qty;
      } else {
        base.free -= f.qty;
      }
      f.commission = mul(f.quote, fee_rate);
      f.commission_asset = inst.quote;
      a.balances[inst.quote].free += f.quote - f.commission;
    }
  }

  AccountEvent snapshot(const Account& a, AccountEvent e) const {
    e.wallet = a.wallet;
    for (const auto& symbol : e.symbols) {
      if (auto it = a.positions.find(symbol); it != a.positions.end()) {
        e.positions[symbol] = it->second;
      }
      if (auto m = mark_of(symbol)) e.marks[symbol] = *m;
    }
    for (const auto& asset : e.assets) {
      if (auto it = a.balances.find(asset); it != a.balances.end()) e.balances[asset] = it->second;
    }
    return e;
  }

  void release(Account& a, const Order& o, Fixed& pool) {
    if (pool <= 0) return;
    const auto& inst = instruments.at(o.symbol);
    auto& balance = a.balances[o.side == Side::buy ? inst.quote : inst.base];
    balance.locked -= pool;
    balance.free += pool;
    pool = 0;
  }

  void finish(Order& o, OrderStatus status) {
    o.status = status;
    o.update_time = now();
    o.last_fill.reset();
    events.push_back(
        OrderEvent{o, status == OrderStatus::canceled ? Exec::canceled : Exec::expired});
    done(o);
  }

  // Follow-ups of an order that stopped working: its locks, its conditional, its list.
  void done(Order& o) {
    auto& a = acct(o.account);
    if (cfg.kind == MarketKind::spot) release(a, o, o.reserved);
    if (o.conditional_id != 0) {
      auto& c = conditionals.at(o.conditional_id);
      c.status = ConditionalStatus::finished;
      c.child_executed = o.executed;
      c.child_avg = o.avg_price();
      c.update_time = now();
      events.push_back(ConditionalEvent{c});
    }
    if (o.list_id >= 0) {
      auto& list = lists.at(o.list_id);
      if (!list.done) {
        list.done = true;
        const auto ended =
            o.status == OrderStatus::canceled ? OrderStatus::canceled : OrderStatus::expired;
        for (auto id : list.order_ids) {
          auto& other = orders.at(id);
          if (other.id != o.id && other.is_open()) finish(other, ended);
        }
        release(a, o, list_reserved[o.list_id]);
      }
    }
  }

  // A closed position takes its own stops and targets with it.
  void end_position_plans(const std::string& account, const std::string& symbol) {
    for (auto& [id, c] : conditionals) {
      if (!c.is_open() || !c.with_position || c.account != account || c.symbol != symbol) {
        continue;
      }
      c.status = ConditionalStatus::canceled;
      c.reason = "position closed";
      c.update_time = now();
      events.push_back(ConditionalEvent{c});
    }
  }

  void trigger(Conditional& c, Fixed mark) {
    c.status = ConditionalStatus::triggering;
    c.trigger_time = c.update_time = now();
    events.push_back(ConditionalEvent{c});
    NewOrder n;
    n.account = c.account;
    n.symbol = c.symbol;
    n.side = c.side;
    const bool limit = c.type == OrderType::stop_limit || c.type == OrderType::take_profit_limit;
    n.type = limit ? OrderType::limit : OrderType::market;
    if (limit) n.price = c.price;
    n.time_in_force = c.time_in_force;
    n.reduce_only = c.reduce_only || c.close_position;
    n.qty = c.qty;
    if (c.close_position) {
      const Fixed size = closable(c.account, c.symbol, c.side);
      if (size == 0) {
        c.status = ConditionalStatus::expired;
        c.reason = "no position to close";
        events.push_back(ConditionalEvent{c});
        return;
      }
      n.qty = size;
    }
    (void)mark;
    const auto placed = place(n, c.id);
    if (!placed.ok()) {
      c.status = ConditionalStatus::rejected;
      c.reason = placed.refusal() == Refusal::reduce_only_rejected ? "Reduce Only reject"
                                                                   : "order refused";
      c.update_time = now();
      events.push_back(ConditionalEvent{c});
    }
  }

  void move_price(const std::string& symbol, PriceKind kind, Fixed price) {
    if (kind == PriceKind::mark) {
      marks[symbol] = price;
    } else {
      others[{symbol, kind}] = price;
    }
    std::vector<std::int64_t> ids;
    for (const auto& [id, c] : conditionals) {
      if (c.is_open() && c.symbol == symbol) ids.push_back(id);
    }
    for (auto id : ids) {
      auto& c = conditionals.at(id);
      const auto watched = price_of(symbol, c.trigger_by);
      if (c.is_open() && watched && triggers(c.type, c.side, c.trigger, *watched)) {
        trigger(c, *watched);
      }
    }
    if (kind != PriceKind::mark) return;
    const Fixed mark = price;
    std::vector<std::int64_t> order_ids;
    for (const auto& [id, o] : orders) {
      if (o.is_open() && o.symbol == symbol) order_ids.push_back(id);
    }
    for (auto id : order_ids) {
      auto& o = orders.at(id);
      if (!o.is_open()) continue;
      if (!o.working) {
        if (!triggers(o.type, o.side, o.stop_price, mark)) continue;
        o.working = true;
        o.working_time = o.update_time = now();
        events.push_back(OrderEvent{o, Exec::triggered});
        // One leg of a list working ends the other.
        if (o.list_id >= 0) {
          for (auto other : lists.at(o.list_id).order_ids) {
            auto& leg = orders.at(other);
            if (leg.id != o.id && leg.is_open()) {
              leg.status = OrderStatus::expired;
              leg.update_time = now();
              events.push_back(OrderEvent{leg, Exec::expired});
            }
          }
        }
        start_working(id, mark);
      } else if (is_limit_like(o.type) && crosses(o, mark)) {
        fill(o, o.price, o.qty - o.executed, true);
      }
    }
  }

  Order* find_order(const std::string& account, const std::string& symbol, const OrderRef& ref) {
    // An empty client id names no order, even where orders may carry none.
    if (ref.id == 0 && ref.client_id.empty()) return nullptr;
    for (auto& [id, o] : orders) {
      if (o.account != account || o.symbol != symbol) continue;
      if (ref.id != 0 ? o.id == ref.id : o.client_id == ref.client_id) {
        // A client id names the open order first, else the latest.
        if (ref.id != 0 || o.is_open()) return &o;
      }
    }
    if (ref.id == 0) {
      for (auto it = orders.rbegin(); it != orders.rend(); ++it) {
        auto& o = it->second;
        if (o.account == account && o.symbol == symbol && o.client_id == ref.client_id) return &o;
      }
    }
    return nullptr;
  }

  Conditional* find_conditional(const std::string& account, const OrderRef& ref) {
    if (ref.id == 0 && ref.client_id.empty()) return nullptr;
    Conditional* latest = nullptr;
    for (auto& [id, c] : conditionals) {
      if (c.account != account) continue;
      if (ref.id != 0 ? c.id == ref.id : c.client_id == ref.client_id) {
        if (c.is_open()) return &c;
        latest = &c;
      }
    }
    return latest;
  }
};

namespace {

// Runs one change of the model under its lock, then hands its events to the listener in order.
template <class F>
auto change(Market::State& s, F&& f) {
  std::unique_lock lock(s.mutex);
  auto result = f();
  auto events = std::move(s.events);
  s.events.clear();
  auto listener = s.listener;
  std::unique_lock deliver(s.delivery);
  lock.unlock();
  if (listener && !events.empty()) listener(events);
  return result;
}

}  // namespace

Market::Market(Config config, Clock& clock)
    : config_(config), state_(std::make_unique<State>(std::move(config), clock)) {}

Market::~Market() = default;

void Market::on_events(std::function<void(const std::vector<Event>&)> listener) {
  std::lock_guard lock(state_->mutex);
  state_->listener = std::move(listener);
}

void Market::add_instrument(Instrument instrument) {
  std::lock_guard lock(state_->mutex);
  state_->instruments[instrument.symbol] = std::move(instrument);
}

std::optional<Instrument> Market::instrument(const std::string& symbol) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->instruments.find(symbol);
  if (it == state_->instruments.end()) return std::nullopt;
  return it->second;
}

std::vector<Instrument> Market::instruments() const {
  std::lock_guard lock(state_->mutex);
  std::vector<Instrument> out;
  for (const auto& [symbol, inst] : state_->instruments) out.push_back(inst);
  return out;
}

void Market::set_mark(const std::string& symbol, Fixed price) {
  change(*state_, [&] {
    state_->move_price(symbol, PriceKind::mark, price);
    return true;
  });
}

std::optional<Fixed> Market::mark(const std::string& symbol) const {
  std::lock_guard lock(state_->mutex);
  return state_->mark_of(symbol);
}

void Market::set_price(const std::string& symbol, PriceKind kind, Fixed price) {
  change(*state_, [&] {
    state_->move_price(symbol, kind, price);
    return true;
  });
}

std::optional<Fixed> Market::price(const std::string& symbol, PriceKind kind) const {
  std::lock_guard lock(state_->mutex);
  return state_->price_of(symbol, kind);
}

void Market::open_account(const std::string& id) {
  std::lock_guard lock(state_->mutex);
  state_->acct(id);
}

void Market::set_wallet(const std::string& id, Fixed amount) {
  change(*state_, [&] {
    auto& a = state_->acct(id);
    a.wallet = amount;
    state_->events.push_back(
        state_->snapshot(a, AccountEvent{id, {}, {state_->cfg.settle_asset}, 0, {}, {}, {}}));
    return true;
  });
}

void Market::set_balance(const std::string& id, const std::string& asset, Fixed free) {
  change(*state_, [&] {
    auto& a = state_->acct(id);
    a.balances[asset].free = free;
    state_->events.push_back(state_->snapshot(a, AccountEvent{id, {}, {asset}, 0, {}, {}, {}}));
    return true;
  });
}

std::optional<Account> Market::account(const std::string& id) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->accounts.find(id);
  if (it == state_->accounts.end()) return std::nullopt;
  return it->second;
}

Outcome<Order> Market::place(const NewOrder& order) {
  return change(*state_, [&] { return state_->place(order); });
}

Outcome<Order> Market::cancel(const std::string& account, const std::string& symbol,
                              const OrderRef& ref) {
  return change(*state_, [&]() -> Outcome<Order> {
    auto* o = state_->find_order(account, symbol, ref);
    if (o == nullptr || !o->is_open()) return Refusal::unknown_order;
    state_->finish(*o, OrderStatus::canceled);
    return *o;
  });
}

std::vector<Order> Market::cancel_all(const std::string& account, const std::string& symbol) {
  return change(*state_, [&] {
    std::vector<std::int64_t> ids;
    for (const auto& [id, o] : state_->orders) {
      if (o.account == account && o.symbol == symbol && o.is_open()) ids.push_back(id);
    }
    std::vector<Order> out;
    for (auto id : ids) {
      auto& o = state_->orders.at(id);
      if (!o.is_open()) continue;  // ended with its list
      state_->finish(o, OrderStatus::canceled);
    }
    for (auto id : ids) out.push_back(state_->orders.at(id));
    return out;
  });
}

std::optional<Order> Market::order(const std::string& account, const std::string& symbol,
                                   const OrderRef& ref) const {
  std::lock_guard lock(state_->mutex);
  auto* o = state_->find_order(account, symbol, ref);
  if (o == nullptr) return std::nullopt;
  return *o;
}

Outcome<Order> Market::amend(const std::string& account, const std::string& symbol,
                             const OrderRef& ref, Fixed qty, Fixed price) {
  return change(*state_, [&]() -> Outcome<Order> {
    auto& s = *state_;
    auto* o = s.find_order(account, symbol, ref);
    if (o == nullptr || !o->is_open() || !o->working || o->type != OrderType::limit) {
      return Refusal::unknown_order;
    }
    const auto& inst = s.instruments.at(o->symbol);
    if (qty <= 0 || !on_step(qty, inst.step)) return Refusal::quantity_off_step;
    if (qty < inst.min_qty || (inst.max_qty > 0 && qty > inst.max_qty)) {
      return Refusal::quantity_out_of_range;
    }
    if (price <= 0 || !on_step(price, inst.tick)) return Refusal::price_off_tick;
    const auto mark = s.mark_of(o->symbol);
    if (!mark) return Refusal::no_mark_price;
    if (qty <= o->executed) {
      s.finish(*o, OrderStatus::canceled);
      return *o;
    }
    if (!o->reduce_only) {
      // The margin the order holds now is free again for its new form.
      const int leverage = std::max(1, s.leverage_of(account, o->symbol));
      const Fixed held = mul(o->qty - o->executed, o->price) / leverage;
      const Fixed open =
          std::max<Fixed>(0, qty - o->executed - s.closable(account, o->symbol, o->side));
      if (mul(open, price) / leverage > s.available_margin(account) + held) {
        return Refusal::insufficient_margin;
      }
    }
    o->qty = qty;
    o->price = price;
    o->update_time = s.now();
    o->last_fill.reset();
    s.events.push_back(OrderEvent{*o, Exec::amended});
    s.start_working(o->id, *mark);
    return s.orders.at(o->id);
  });
}

std::vector<Order> Market::open_orders(const std::string& account,
                                       const std::string& symbol) const {
  std::lock_guard lock(state_->mutex);
  std::vector<Order> out;
  for (const auto& [id, o] : state_->orders) {
    if (o.account == account && o.is_open() && (symbol.empty() || o.symbol == symbol)) {
      out.push_back(o);
    }
  }
  return out;
}

Outcome<Conditional> Market::place_conditional(const NewConditional& n) {
  return change(*state_, [&]() -> Outcome<Conditional> {
    auto& s = *state_;
    auto it = s.instruments.find(n.symbol);
    if (it == s.instruments.end()) return Refusal::unknown_symbol;
    const auto& inst = it->second;
    if (!n.close_position) {
      if (!n.qty || *n.qty <= 0) return Refusal::quantity_required;
      if (!on_step(*n.qty, inst.step)) return Refusal::quantity_off_step;
      if (*n.qty < inst.min_qty || (inst.max_qty > 0 && *n.qty > inst.max_qty)) {
        return Refusal::quantity_out_of_range;
      }
    }
    if (n.trigger <= 0) return Refusal::stop_price_required;
    if (!on_step(n.trigger, inst.tick)) return Refusal::price_off_tick;
    const bool limit = n.type == OrderType::stop_limit || n.type == OrderType::take_profit_limit;
    if (limit && (!n.price || *n.price <= 0)) return Refusal::price_required;
    if (limit && !on_step(*n.price, inst.tick)) return Refusal::price_off_tick;
    if (!n.client_id.empty()) {
      for (const auto& [id, c] : s.conditionals) {
        if (c.account == n.account && c.client_id == n.client_id && c.is_open()) {
          return Refusal::duplicate_client_id;
        }
      }
    }
    if (!s.mark_of(n.symbol)) return Refusal::no_mark_price;
    if (triggers(n.type, n.side, n.trigger, *s.price_of(n.symbol, n.trigger_by))) {
      return Refusal::would_trigger_immediately;
    }
    Conditional c;
    c.id = s.next_conditional++;
    c.client_id = s.client_id(n.client_id);
    c.account = n.account;
    c.symbol = n.symbol;
    c.side = n.side;
    c.type = n.type;
    c.time_in_force = n.time_in_force;
    c.qty = n.qty.value_or(0);
    c.trigger = n.trigger;
    c.trigger_by = n.trigger_by;
    c.price = n.price.value_or(0);
    c.reduce_only = n.reduce_only;
    c.close_position = n.close_position;
    c.with_position = n.with_position;
    c.create_time = c.update_time = s.now();
    s.conditionals[c.id] = c;
    s.events.push_back(ConditionalEvent{c});
    return c;
  });
}

Outcome<Conditional> Market::cancel_conditional(const std::string& account, const OrderRef& ref) {
  return change(*state_, [&]() -> Outcome<Conditional> {
    auto* c = state_->find_conditional(account, ref);
    if (c == nullptr || !c->is_open()) return Refusal::unknown_order;
    c->status = ConditionalStatus::canceled;
    c->update_time = state_->now();
    state_->events.push_back(ConditionalEvent{*c});
    return *c;
  });
}

std::vector<Conditional> Market::cancel_all_conditionals(const std::string& account,
                                                         const std::string& symbol) {
  return change(*state_, [&] {
    std::vector<Conditional> out;
    for (auto& [id, c] : state_->conditionals) {
      if (c.account != account || c.symbol != symbol || !c.is_open()) continue;
      c.status = ConditionalStatus::canceled;
      c.update_time = state_->now();
      state_->events.push_back(ConditionalEvent{c});
      out.push_back(c);
    }
    return out;
  });
}

std::optional<Conditional> Market::conditional(const std::string& account,
                                               const OrderRef& ref) const {
  std::lock_guard lock(state_->mutex);
  auto* c = state_->find_conditional(account, ref);
  if (c == nullptr) return std::nullopt;
  return *c;
}

std::vector<Conditional> Market::open_conditionals(const std::string& account,
                                                   const std::string& symbol) const {
  std::lock_guard lock(state_->mutex);
  std::vector<Conditional> out;
  for (const auto& [id, c] : state_->conditionals) {
    if (c.account == account && c.is_open() && (symbol.empty() || c.symbol == symbol)) {
      out.push_back(c);
    }
  }
  return out;
}

Outcome<OrderList> Market::place_oco(const NewOco& oco) {
  return change(*state_, [&]() -> Outcome<OrderList> {
    auto& s = *state_;
    auto leg = [&](const OcoLeg& l) {
      NewOrder n;
      n.account = oco.account;
      n.symbol = oco.symbol;
      n.side = oco.side;
      n.type = l.type;
      n.qty = oco.qty;
      n.price = l.price;
      n.stop_price = l.stop_price;
      n.client_id = l.client_id;
      n.time_in_force = l.time_in_force;
      return n;
    };
    auto above = leg(oco.above);
    auto below = leg(oco.below);
    if (auto r = s.check(above)) return *r;
    if (auto r = s.check(below)) return *r;
    if (!above.client_id.empty() && above.client_id == below.client_id) {
      return Refusal::duplicate_client_id;
    }
    const auto& inst = s.instruments.at(oco.symbol);
    // The two legs share one lock: the larger of what either could spend.
    const Fixed mark = *s.mark_of(oco.symbol);
    const auto [asset, need_above] = s.spot_need(inst, above, mark);
    const Fixed need = std::max(need_above, s.spot_need(inst, below, mark).second);
    auto& balance = s.acct(oco.account).balances[asset];
    if (balance.free < need) return Refusal::insufficient_balance;
    balance.free -= need;
    balance.locked += need;
    OrderList list;
    list.id = s.next_list++;
    list.client_id = oco.list_client_id.empty() ? s.generated_id() : oco.list_client_id;
    list.symbol = oco.symbol;
    list.account = oco.account;
    list.time = s.now();
    s.lists[list.id] = list;
    s.list_reserved[list.id] = need;
    for (auto* n : {&above, &below}) {
      const auto placed = s.place(*n, 0, list.id, false);
      if (placed.ok()) s.lists.at(list.id).order_ids.push_back(placed->id);
    }
    return s.lists.at(list.id);
  });
}

std::vector<Order> Market::list_orders(const OrderList& list) const {
  std::lock_guard lock(state_->mutex);
  std::vector<Order> out;
  for (auto id : list.order_ids) out.push_back(state_->orders.at(id));
  return out;
}

Outcome<int> Market::set_leverage(const std::string& account, const std::string& symbol,
                                  int leverage) {
  std::lock_guard lock(state_->mutex);
  if (!state_->instruments.contains(symbol)) return Refusal::unknown_symbol;
  if (leverage < 1 || leverage > 125) return Refusal::bad_leverage;
  state_->acct(account).positions[symbol].leverage = leverage;
  return leverage;
}

Outcome<bool> Market::set_isolated(const std::string& account, const std::string& symbol,
                                   bool isolated) {
  std::lock_guard lock(state_->mutex);
  if (!state_->instruments.contains(symbol)) return Refusal::unknown_symbol;
  auto& p = state_->acct(account).positions[symbol];
  if (p.isolated == isolated) return Refusal::same_margin_type;
  if (p.amount != 0) return Refusal::position_open;
  p.isolated = isolated;
  return isolated;
}

}  // namespace ht::testbed
