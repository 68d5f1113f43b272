#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "net/clock.h"
#include "testbed/fixed.h"

// The stand-ins' matching model, the same for every venue: market orders fill at once at the
// mark price the test sets, limits rest until the mark crosses them, conditional orders trigger
// into child orders, reduce-only and close-position orders only ever shrink a position,
// duplicate client ids among open orders are refused, and each account keeps its positions,
// balances, trades and realised profit. The venue layers only translate requests and replies.
namespace ht::testbed {

enum class Side { buy, sell };
enum class OrderType {
  market,
  limit,
  limit_maker,         // a limit that must not take
  stop_market,         // triggers into a market order (spot STOP_LOSS)
  stop_limit,          // triggers into a limit order (spot STOP_LOSS_LIMIT)
  take_profit_market,  // spot TAKE_PROFIT
  take_profit_limit,
};
enum class OrderStatus { open, partially_filled, filled, canceled, expired };
enum class ConditionalStatus { open, canceled, triggering, triggered, finished, rejected, expired };
enum class MarketKind { derivatives, spot };
// The price a conditional order watches. Orders fill at the mark; the last traded and the index
// price follow the mark until a test moves one of them apart with Market::set_price.
enum class PriceKind { mark, last, index };

struct Instrument {
  std::string symbol;
  std::string base;
  std::string quote;
  Fixed tick = 0;
  Fixed step = 0;
  Fixed min_qty = 0;
  Fixed max_qty = 0;  // 0: no limit
  // The least order value (price × quantity, in the quote asset) the venue takes; 0: none. The
  // matching model does not check it: each venue's gate refuses in its own words.
  Fixed min_notional = 0;
};

struct Fill {
  std::int64_t trade_id = 0;
  Fixed price = 0;
  Fixed qty = 0;
  Fixed quote = 0;
  Fixed commission = 0;
  std::string commission_asset;
  Fixed realized = 0;
  // Derivatives: how much of the fill closed a position, and that position's entry price.
  Fixed closed = 0;
  Fixed closed_entry = 0;
  bool maker = false;
};

struct Order {
  std::int64_t id = 0;
  std::string client_id;
  std::string account;
  std::string symbol;
  Side side = Side::buy;
  OrderType type = OrderType::market;
  std::string time_in_force = "GTC";
  Fixed qty = 0;
  Fixed price = 0;       // 0: none
  Fixed stop_price = 0;  // 0: none
  bool reduce_only = false;
  bool close_position = false;
  OrderStatus status = OrderStatus::open;
  bool working = true;  // false while a stop order waits for its trigger
  Fixed executed = 0;
  Fixed cum_quote = 0;
  Fixed reserved = 0;  // spot: what the order still holds locked
  std::int64_t time = 0;
  std::int64_t update_time = 0;
  std::int64_t working_time = 0;
  std::int64_t list_id = -1;
  std::int64_t conditional_id = 0;  // the conditional order that placed it
  std::optional<Fill> last_fill;    // the fill of the latest change

  bool is_open() const {
    return status == OrderStatus::open || status == OrderStatus::partially_filled;
  }
  Fixed avg_price() const { return executed > 0 ? div(cum_quote, executed) : 0; }
};

struct Conditional {
  std::int64_t id = 0;
  std::string client_id;
  std::string account;
  std::string symbol;
  Side side = Side::buy;
  OrderType type = OrderType::stop_market;
  std::string time_in_force = "GTC";
  Fixed qty = 0;
  Fixed trigger = 0;
  PriceKind trigger_by = PriceKind::mark;
  Fixed price = 0;
  bool reduce_only = false;
  bool close_position = false;
  bool with_position = false;  // a position's own stop or target: cancelled once it is flat
  ConditionalStatus status = ConditionalStatus::open;
  std::int64_t child_order_id = 0;
  Fixed child_executed = 0;
  Fixed child_avg = 0;
  std::int64_t create_time = 0;
  std::int64_t update_time = 0;
  std::int64_t trigger_time = 0;
  std::string reason;  // why it ended without an order

  bool is_open() const { return status == ConditionalStatus::open; }
};

struct Position {
  Fixed amount = 0;  // signed: negative is short
  Fixed entry = 0;
  int leverage = 20;
  bool isolated = false;
  std::int64_t update_time = 0;
};

struct Balance {
  Fixed free = 0;
  Fixed locked = 0;
};

struct Trade {
  std::int64_t id = 0;
  std::int64_t order_id = 0;
  std::int64_t list_id = -1;
  std::string symbol;
  Side side = Side::buy;
  Fill fill;
  std::int64_t time = 0;
};

struct Income {
  std::int64_t id = 0;
  std::string type;  // REALIZED_PNL, COMMISSION
  std::string symbol;
  std::string asset;
  Fixed amount = 0;
  std::int64_t time = 0;
  std::int64_t trade_id = 0;
};

struct Account {
  std::string id;
  Fixed wallet = 0;  // derivatives: the settlement asset's wallet balance
  std::map<std::string, Position> positions;
  std::map<std::string, Balance> balances;  // spot, by asset
  std::vector<Trade> trades;
  std::vector<Income> income;
};

struct OrderList {
  std::int64_t id = 0;
  std::string client_id;
  std::string symbol;
  std::string account;
  std::vector<std::int64_t> order_ids;  // above leg first
  bool done = false;
  std::int64_t time = 0;
};

// Why the model refused a request; each venue words it in its own error form.
enum class Refusal {
  unknown_symbol,
  no_mark_price,
  duplicate_client_id,
  quantity_required,
  price_required,
  stop_price_required,
  price_off_tick,
  quantity_off_step,
  quantity_out_of_range,
  would_trigger_immediately,
  would_take,  // a maker-only order that would match at once
  reduce_only_rejected,
  insufficient_margin,
  insufficient_balance,
  unknown_order,
  bad_leverage,
  same_margin_type,
  position_open,  // margin type change with a position open
};

template <class T>
class Outcome {
 public:
  Outcome(T value) : v_(std::move(value)) {}
  Outcome(Refusal refusal) : v_(refusal) {}
  bool ok() const { return v_.index() == 0; }
  const T& operator*() const { return std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  Refusal refusal() const { return std::get<1>(v_); }

 private:
  std::variant<T, Refusal> v_;
};

// What changed, in order, delivered after each call that changed something.
enum class Exec { fresh, trade, canceled, expired, triggered, amended };
struct OrderEvent {
  Order order;
  Exec exec;
};
struct ConditionalEvent {
  Conditional conditional;
};
struct AccountEvent {
  std::string account;
  std::vector<std::string> symbols;  // positions that changed
  std::vector<std::string> assets;   // balances that changed
  // The account as the change left it, so that listeners need not ask the model.
  Fixed wallet = 0;
  std::map<std::string, Position> positions;  // the changed positions
  std::map<std::string, Fixed> marks;         // their mark prices
  std::map<std::string, Balance> balances;    // the changed balances
};
using Event = std::variant<OrderEvent, ConditionalEvent, AccountEvent>;

struct NewOrder {
  std::string account{};
  std::string symbol{};
  Side side = Side::buy;
  OrderType type = OrderType::market;
  std::optional<Fixed> qty{};
  std::optional<Fixed> price{};
  std::optional<Fixed> stop_price{};
  bool reduce_only = false;
  bool close_position = false;
  std::string client_id{};  // generated when empty, where the venue generates one
  std::string time_in_force = "GTC";
};

struct NewConditional {
  std::string account{};
  std::string symbol{};
  Side side = Side::buy;
  OrderType type = OrderType::stop_market;
  std::optional<Fixed> qty{};
  Fixed trigger = 0;
  std::optional<Fixed> price{};
  bool reduce_only = false;
  bool close_position = false;
  std::string client_id{};
  std::string time_in_force = "GTC";
  PriceKind trigger_by = PriceKind::mark;
  // A position's own stop or target, which the venue cancels once the position is closed.
  bool with_position = false;
};

struct OcoLeg {
  OrderType type = OrderType::limit_maker;
  std::optional<Fixed> price{};
  std::optional<Fixed> stop_price{};
  std::string client_id{};
  std::string time_in_force = "GTC";
};

struct NewOco {
  std::string account{};
  std::string symbol{};
  Side side = Side::sell;
  Fixed qty = 0;
  OcoLeg above{};
  OcoLeg below{};
  std::string list_client_id{};
};

// An order by the venue's id or by its client id (the id wins when both are given).
struct OrderRef {
  std::int64_t id = 0;
  std::string client_id;
};

class Market {
 public:
  struct Config {
    MarketKind kind = MarketKind::derivatives;
    std::string settle_asset = "USDT";
    Fixed maker_fee = 0;
    Fixed taker_fee = 0;
    std::int64_t first_id = 1;
    // Most venues make up a client id for an order sent without one; Bybit leaves its
    // orderLinkId empty.
    bool generates_client_ids = true;
    // Where a venue keeps conditional and ordinary orders under one id, the conditional ids
    // start apart from the order ids; 0 starts both at first_id.
    std::int64_t first_conditional_id = 0;
  };

  Market(Config config, Clock& clock);
  ~Market();

  // Receives the changes of every call, in order, outside the model's lock. It must not call
  // back into the model.
  void on_events(std::function<void(const std::vector<Event>&)> listener);

  const Config& config() const { return config_; }
  void add_instrument(Instrument instrument);
  std::optional<Instrument> instrument(const std::string& symbol) const;
  std::vector<Instrument> instruments() const;

  // Moves the mark price; conditional orders trigger, stop orders start working and resting
  // limits the mark crosses fill.
  void set_mark(const std::string& symbol, Fixed price);
  std::optional<Fixed> mark(const std::string& symbol) const;
  // Moves one reference price; the mark moves as set_mark does, the last or index price only
  // triggers the conditional orders that watch it and from then on no longer follows the mark.
  void set_price(const std::string& symbol, PriceKind kind, Fixed price);
  std::optional<Fixed> price(const std::string& symbol, PriceKind kind) const;

  void open_account(const std::string& id);
  void set_wallet(const std::string& id, Fixed amount);
  void set_balance(const std::string& id, const std::string& asset, Fixed free);
  std::optional<Account> account(const std::string& id) const;

  Outcome<Order> place(const NewOrder& order);
  Outcome<Order> cancel(const std::string& account, const std::string& symbol, const OrderRef& ref);
  std::vector<Order> cancel_all(const std::string& account, const std::string& symbol);
  std::optional<Order> order(const std::string& account, const std::string& symbol,
                             const OrderRef& ref) const;
  // Gives a working limit order of a derivatives market a new quantity and price in place (its
  // ids stay). A quantity not above what has filled ends it as cancelled; a price the mark
  // crosses fills it at once. Anything else but an open limit order is an unknown order.
  Outcome<Order> amend(const std::string& account, const std::string& symbol, const OrderRef& ref,
                       Fixed qty, Fixed price);
  // Open orders, oldest first; every symbol when `symbol` is empty.
  std::vector<Order> open_orders(const std::string& account, const std::string& symbol) const;

  Outcome<Conditional> place_conditional(const NewConditional& conditional);
  Outcome<Conditional> cancel_conditional(const std::string& account, const OrderRef& ref);
  std::vector<Conditional> cancel_all_conditionals(const std::string& account,
                                                   const std::string& symbol);
  std::optional<Conditional> conditional(const std::string& account, const OrderRef& ref) const;
  std::vector<Conditional> open_conditionals(const std::string& account,
                                             const std::string& symbol) const;

  Outcome<OrderList> place_oco(const NewOco& oco);
  std::vector<Order> list_orders(const OrderList& list) const;

  Outcome<int> set_leverage(const std::string& account, const std::string& symbol, int leverage);
  Outcome<bool> set_isolated(const std::string& account, const std::string& symbol, bool isolated);

  struct State;  // public only so that the implementation's free functions can name it

 private:
  Config config_;
  std::unique_ptr<State> state_;
};

}  // namespace ht::testbed
