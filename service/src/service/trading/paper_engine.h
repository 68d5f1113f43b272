#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ht::service::paper {

// The paper account's fill engine, the same rules as the pages' own engine: both are checked
// against one table of cases (ui/src/trading/paper/paperEngineCases.json).

struct TpLeg {
  double price = 0;
  double qty = 0;
};

// Break-even and R-step trail that the service runs on a paper position for the terminal while
// it is closed: the stop goes to the entry at `be_at_r` R of profit, then trails one step of
// `trail_step_r` R behind the last whole step reached. R is the distance from the entry to the
// stop the position first had.
struct AutoStop {
  double be_at_r = 0;
  double trail_step_r = 0;
  std::optional<double> first_sl;
  bool be_done = false;
  double trailed_to_r = 0;
};

struct Order {
  std::string order_id;
  std::string symbol;
  std::string side;    // "BUY" or "SELL"
  std::string type;    // "LIMIT", "MARKET" or "STOP_MARKET"
  std::string status;  // "PENDING" or "OPEN" while it rests
  double price = 0;
  double qty = 0;
  std::optional<double> sl;
  std::optional<double> tp;
  std::vector<TpLeg> tps;  // empty: no ladder
  std::int64_t created_at = 0;
  std::optional<AutoStop> auto_stop;
};

struct Position {
  std::string symbol;
  double size = 0;  // signed: above 0 long
  double entry = 0;
  std::optional<double> sl;
  std::optional<double> tp;
  std::vector<TpLeg> tps;
  std::int64_t opened_at = 0;
  std::optional<AutoStop> auto_stop;
  // The first stop the position had, whatever moved the stop since: the risk its closes' R
  // multiples are measured in.
  std::optional<double> initial_sl;
};

// The R multiple of an exit: its move from the entry in the position's direction, in units of the
// distance from the entry to the initial stop; none without a stop at a distance.
std::optional<double> r_multiple(const Position& p, double exit);

struct ClosedTrade {
  std::string symbol;
  std::string side;  // "LONG" or "SHORT"
  double qty = 0;
  double entry = 0;
  double exit = 0;
  double pnl = 0;
  std::string reason;  // "tp", "sl" or "manual"
  std::int64_t opened_at = 0;
  std::int64_t closed_at = 0;
};

struct State {
  double start_balance = 10000;
  double balance = 10000;
  std::vector<Position> positions;
  std::vector<Order> orders;
  std::vector<ClosedTrade> closed;  // newest first
};

constexpr double kDefaultBalance = 10000;
constexpr std::size_t kMaxClosed = 500;

State fresh_state(double start_balance = kDefaultBalance);
boost::json::object to_json(const State& state);
// A whole account in the pages' JSON form, or nothing when it lacks the positions or the orders
// list; entries that are not usable records are dropped, orders that no longer rest too.
std::optional<State> read_state(const boost::json::value& raw);

// What one call works on: the state (changed in place), the last price per symbol, the clock
// and the source of new order ids.
struct Context {
  State& state;
  std::map<std::string, double, std::less<>>& last_price;
  std::function<std::int64_t()> now;
  std::function<std::string()> next_order_id;
  // Told of every close as it is realised, with the position it closed from (empty: no one).
  std::function<void(const Position&, const ClosedTrade&)> closed = {};
};

// A trade print: records the price and runs the fills; true when the account changed.
bool feed(Context& ctx, const std::string& symbol, double price);

// A command's answer: its reply, or the refusal's text.
struct Outcome {
  bool ok = true;
  boost::json::value reply;
  std::string error;
};

// Arguments are the pages' command arguments; a number that is absent or not a number counts as
// missing. Commands the engine does not know answer null and change nothing.
Outcome apply(Context& ctx, const std::string& cmd, const boost::json::object& args);

double equity(const State& state, const std::map<std::string, double, std::less<>>& last_price);

}  // namespace ht::service::paper
