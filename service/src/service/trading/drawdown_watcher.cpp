/*
 * Closes an account's losing positions once the day's loss reaches its limit. copy() stores the
 * posted settings, while print() and poll() pick the accounts concerned; all three go through
 * start(), which spawns a look at the account or, if one is under way, asks for another after it.
 * A look reads the positions from Binance, records their symbols, has their prices followed and,
 * at the limit, calls guard_close for the losing ones. mutex_ guards the maps these paths share
 * and is not held across a request.
 */
#include "service/trading/drawdown_watcher.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/json.hpp>
#include <cmath>
#include <utility>

#include "exchange/binance/brackets.h"
#include "exchange/binance/orders.h"
#include "exchange/binance/rest.h"
#include "exchange/wire_number.h"
#include "net/await.h"
#include "net/coroutine_warnings.h"

namespace ht::service {

namespace json = boost::json;

namespace {

// Dividing a millisecond timestamp by this gives the number of its UTC day.
constexpr std::int64_t kDrawdownDayMs = 86'400'000;

double number_or(const json::object& o, std::string_view name, double fallback) {
  const auto* v = o.if_contains(name);
  if (v == nullptr || !v->is_number()) return fallback;
  const auto n = v->to_number<double>();
  return std::isfinite(n) ? n : fallback;
}

// What positionRisk shows of one open position.
struct Held {
  std::string symbol;
  double unrealized = 0;
  double mark = 0;
};

}  // namespace

// One look at an account: its positions, today's loss, and the closes that loss calls for.
struct DrawdownWatcher::Check {
  static boost::asio::awaitable<void> run(std::shared_ptr<DrawdownWatcher> self,
                                          std::int64_t account) {
    for (;;) {
      co_await once(self, account);
      const std::lock_guard lock(self->mutex_);
      // Both marks are handled under one lock. A start() that comes before it leaves its mark in
      // again_ and gets another round; one that comes after finds the account free and spawns a
      // new look, so no request is lost.
      if (self->again_.erase(account) == 0) {
        self->busy_.erase(account);
        co_return;
      }
    }
  }

  static boost::asio::awaitable<void> once(std::shared_ptr<DrawdownWatcher> self,
                                           std::int64_t account) {
    Copy copy;
    {
      const std::lock_guard lock(self->mutex_);
      // Works on its own copy, since the settings may be replaced while the requests below are
      // awaited.
      copy = self->copies_[account];
    }
    if (!copy.enabled || !(copy.limit > 0)) {
      forget(self, account);
      co_return;
    }
    auto credentials = self->key_of_(account);
    if (!credentials || !*credentials) {
      // Without a key the positions cannot be read, so the account's symbols are no longer
      // followed for it.
      forget(self, account);
      co_return;
    }
    // Without a symbol Binance lists every position of the account.
    auto rows = co_await binance_signed_request(self->http_, **credentials, "GET",
                                                "/fapi/v2/positionRisk", {});
    if (!rows || !rows->is_array()) co_return;  // the next copy or print tries again
    std::vector<Held> held;
    for (const auto& row : rows->as_array()) {
      const auto amount = binance_amount(row, "positionAmt").value_or(0);
      const auto* symbol = row.is_object() ? row.as_object().if_contains("symbol") : nullptr;
      // An amount that is missing or unreadable counts as 0, and such a row is skipped like a flat
      // position.
      if (amount == 0 || symbol == nullptr || !symbol->is_string()) continue;
      held.push_back({std::string(symbol->as_string()),
                      binance_amount(row, "unRealizedProfit").value_or(0),
                      binance_amount(row, "markPrice").value_or(0)});
    }
    const auto now = self->http_.clock->wall_ms();
    // The realized loss counts only on the UTC day it was posted: posted at 86,399,999 it belongs
    // to day 0, and from 86,400,000 on it is taken as 0.
    double loss = copy.posted_ms / kDrawdownDayMs == now / kDrawdownDayMs ? copy.realized : 0;
    // Profits do not offset losses: 40 realized with positions at -70 and +50 makes 110, not 60.
    for (const auto& h : held) loss += std::max(0.0, -h.unrealized);
    {
      const std::lock_guard lock(self->mutex_);
      auto& open = self->open_[account];
      open.clear();
      for (const auto& h : held) open.insert(h.symbol);
    }
    // Must come after the block above, because refollow() takes mutex_ itself.
    self->refollow();
    // A loss equal to the limit already counts as reached.
    if (loss < copy.limit) co_return;
    const auto why = "the day's loss of " + wire_number(std::round(loss * 100) / 100) +
                     " USD reached the daily limit of " + wire_number(copy.limit) + " USD";
    for (const auto& h : held) {
      // Positions in profit or at zero stay open; the others are closed one after another.
      if (h.unrealized < 0) {
        co_await guard_close(self->http_, **credentials, account, h.symbol, why, h.mark,
                             self->records_);
      }
    }
  }

  // The account follower: every kPoll a look at each account that switched the watcher on.
  static boost::asio::awaitable<void> follow(std::shared_ptr<DrawdownWatcher> self) {
    for (;;) {
      const bool slept = co_await net::sleep_for(self->clock_, kPoll);
      // The flag is read after each sleep, so the loop may outlast stop() by up to one interval.
      if (!slept || self->stopped_) co_return;
      self->poll();
    }
  }

  static void forget(const std::shared_ptr<DrawdownWatcher>& self, std::int64_t account) {
    {
      const std::lock_guard lock(self->mutex_);
      self->open_.erase(account);
    }
    self->refollow();
  }
};

DrawdownWatcher::DrawdownWatcher(boost::asio::io_context& io, Clock& clock, VenueHttp http,
                                 PositionGuard::KeyOf key_of, PositionGuard::Follow follow,
                                 GuardRecords records)
    : io_(io),
      clock_(clock),
      http_(std::move(http)),
      key_of_(std::move(key_of)),
      follow_(std::move(follow)),
      records_(std::move(records)) {}

void DrawdownWatcher::run() {
  boost::asio::co_spawn(boost::asio::make_strand(io_), Check::follow(shared_from_this()),
                        boost::asio::detached);
}

// Only sets the flag: start() then refuses new looks, while one already running goes on to its
// end.
void DrawdownWatcher::stop() { stopped_ = true; }

// A position opened after the last copy, by any means, is seen at the next poll.
void DrawdownWatcher::poll() {
  std::vector<std::int64_t> due;
  {
    const std::lock_guard lock(mutex_);
    for (const auto& [account, copy] : copies_) {
      if (copy.enabled && copy.limit > 0) due.push_back(account);
    }
  }
  for (const auto account : due) start(account);
}

// Replaces the account's settings as a whole. A missing switch reads as off and a missing limit as
// 0, which also turns the watcher off; a state that is not an object leaves the earlier settings
// alone.
void DrawdownWatcher::copy(std::int64_t account, const json::value& state, std::int64_t posted_ms) {
  if (!state.is_object()) return;
  const auto& o = state.as_object();
  const auto* enabled = o.if_contains("enabled");
  {
    const std::lock_guard lock(mutex_);
    copies_[account] = {enabled != nullptr && enabled->is_bool() && enabled->as_bool(),
                        number_or(o, "dailyLossLimitUsd", 0),
                        number_or(o, "realizedLossTodayUsd", 0), posted_ms};
  }
  // Started even when switched off, because the look is what drops the account's symbols from the
  // followed set.
  start(account);
}

void DrawdownWatcher::print(const std::string& symbol) {
  std::vector<std::int64_t> due;
  {
    const std::lock_guard lock(mutex_);
    for (const auto& [account, symbols] : open_) {
      if (symbols.contains(symbol)) due.push_back(account);
    }
  }
  // start() locks mutex_ too, so the accounts are gathered first and started after the lock is
  // released.
  for (const auto account : due) start(account);
}

void DrawdownWatcher::start(std::int64_t account) {
  if (stopped_) return;
  {
    const std::lock_guard lock(mutex_);
    if (!busy_.insert(account).second) {
      // A set holds the account once, so three prints during one look lead to a single further
      // look.
      again_.insert(account);
      return;
    }
  }
  boost::asio::co_spawn(io_, Check::run(shared_from_this(), account), boost::asio::detached);
}

std::vector<std::string> DrawdownWatcher::followed_symbols() {
  const std::lock_guard lock(mutex_);
  // Accounts may hold the same symbol; the set merges them, so a symbol stays followed while at
  // least one account has it open.
  std::set<std::string> symbols;
  for (const auto& [_, held] : open_) symbols.insert(held.begin(), held.end());
  return {symbols.begin(), symbols.end()};
}

void DrawdownWatcher::refollow() {
  if (follow_) follow_(followed_symbols());
}

}  // namespace ht::service
