// Entries of one two-second id bucket share their client id: an entry cancelled (or filled
// unseen) and sent again leaves the account stream with late updates of the earlier order under
// the id the later entry's bracket waits on. Through place_order against the Binance stand-in and
// the stream's frame handler: only the updates of the venue order the bracket was confirmed for
// take it, whether the update comes after the reply, before it, or after a restart.

#include <gtest/gtest.h>

#include <set>

#include "entry_fixture.h"
#include "exchange/binance/orders.h"
#include "exchange/json_fields.h"
#include "trade/account_followups.h"
#include "trade/account_frames.h"

namespace ht::entry_test::same_id_entries_test {
namespace {

using testbed::Fault;
using testbed::Side;

// The stream's follow-up placing a taken bracket, ending with true.
boost::asio::awaitable<bool> place_taken(PendingSl bracket, AppHandle& app, VenueHttp http,
                                         VenueCredentials credentials) {
  co_await place_sl_after_fill(std::move(bracket), app, std::move(http), std::move(credentials));
  co_return true;
}

class SameIdEntries : public EntryTest {
 protected:
  // To the start of the next id bucket, so that half a second later is still the same bucket.
  void next_bucket() { clock_.advance(std::chrono::milliseconds(2000 - clock_.wall_ms() % 2000)); }

  // The venue's id of the order the venue now holds under the client id.
  std::uint64_t venue_id(const std::string& client_id) {
    auto found = run(binance_query_order(venue(), credentials(), "BTCUSDT", client_id));
    if (!found || !found->ok() || !**found) return 0;
    return static_cast<std::uint64_t>(json_i64(json_member(***found, "orderId")));
  }

  static std::string update(const std::string& client_id, std::uint64_t order_id,
                            const char* status, const char* filled) {
    return R"({"e":"ORDER_TRADE_UPDATE","o":{"s":"BTCUSDT","c":")" + client_id + R"(","i":)" +
           std::to_string(order_id) + R"(,"S":"BUY","o":"LIMIT","X":")" + status + R"(","z":")" +
           filled + R"("}})";
  }

  // The stream's frame handler on one frame; the brackets it hands on are placed as the stream's
  // follow-up places them. Answers their stop prices.
  std::vector<double> stream(const std::string& frame) {
    auto work =
        read_account_frame(frame, *trade_, static_cast<std::uint64_t>(clock_.wall_ms()), false);
    std::vector<double> armed;
    if (!work) return armed;
    for (auto& bracket : work->arm) {
      armed.push_back(bracket.sl_price.value_or(0));
      EXPECT_TRUE(run(place_taken(std::move(bracket), app_, venue(), credentials())));
    }
    return armed;
  }

  // A new process on the same data folder: the brackets come from pending_brackets.json.
  void restart() {
    trade_ = load_trade_state(dir_.path() / "risk_state.json", http_, clock_);
    trade_->venue_timeout = 300ms;
    trade_->binance_keys.with([&](auto& keys) { keys = BinanceKeys{kKey, kSecret, rest_base_}; });
  }

  std::set<double> stop_triggers() {
    std::set<double> out;
    for (const auto& c : open_conditionals("BTCUSDT")) {
      if (c.type == testbed::OrderType::stop_market && c.close_position) {
        out.insert(std::stod(testbed::format_trimmed(c.trigger)));
      }
    }
    return out;
  }

  std::optional<PendingSl> waiting(const std::string& client_id) {
    const auto pending = trade_->pending.copy();
    auto it = pending.find(client_id);
    return it == pending.end() ? std::nullopt : std::optional<PendingSl>(it->second);
  }

  void reset_to_flat() {
    auto& futures = testbed_.binance().market(Product::futures);
    futures.set_mark("BTCUSDT", dec("100"));
    futures.cancel_all_conditionals(kKey, "BTCUSDT");
    const auto amount = position("BTCUSDT");
    if (amount != 0) {
      testbed::NewOrder close;
      close.account = kKey;
      close.symbol = "BTCUSDT";
      close.side = amount > 0 ? Side::sell : Side::buy;
      close.qty = amount > 0 ? amount : -amount;
      close.reduce_only = true;
      ASSERT_TRUE(futures.place(close).ok());
    }
    trade_->pending.with([](PendingMap& pending) { pending.clear(); });
    trade_->early_fills.with([](auto& fills) { fills.clear(); });
    save_pending_brackets(*trade_);
  }

  static EntryRequest limit_buy(double sl) {
    EntryRequest r = market_buy();
    r.order_type = "LIMIT";
    r.price = 90;
    r.sl = sl;
    return r;
  }
};

// A resting limit entry ends (filled while nobody watched, or cancelled) and an identical one is
// sent within the same bucket. The earlier order's late update must neither place the later
// entry's stop nor use up its bracket; the later entry's own fill still places its stop, also
// after a restart between the send and the updates.
TEST_F(SameIdEntries, AnEarlierOrdersLateUpdateLeavesTheLaterEntrysBracket) {
  struct Case {
    const char* name;
    bool earlier_fills;  // else it is cancelled
    const char* status;  // the earlier order's late update
    const char* filled;
    bool restart;
  };
  const Case cases[] = {
      {"its fill", true, "FILLED", "0.1", false},
      {"its fill after a restart", true, "FILLED", "0.1", true},
      {"its cancel", false, "CANCELED", "0", false},
      {"its cancel with part filled", false, "CANCELED", "0.05", false},
      {"its cancel after a restart", false, "CANCELED", "0", true},
  };
  auto& futures = testbed_.binance().market(Product::futures);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_to_flat();
    next_bucket();
    auto first = place(limit_buy(80));
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_EQ(first->sl_status, "pending_fill");
    const std::string id = first->order_id;
    const std::uint64_t earlier = venue_id(id);
    ASSERT_NE(earlier, 0u);
    ASSERT_TRUE(waiting(id));
    EXPECT_EQ(waiting(id)->order_id, earlier);
    if (c.earlier_fills) {
      futures.set_mark("BTCUSDT", dec("90"));
      futures.set_mark("BTCUSDT", dec("100"));
    } else {
      ASSERT_TRUE(run(binance_cancel_order(venue(), credentials(), "BTCUSDT", id))->ok());
    }

    clock_.advance(500ms);  // the same id bucket
    auto second = place(limit_buy(85));
    ASSERT_TRUE(second.ok()) << second.error();
    ASSERT_EQ(second->order_id, id);
    const std::uint64_t later = venue_id(id);
    ASSERT_NE(later, earlier);
    if (c.restart) restart();
    ASSERT_TRUE(waiting(id));
    EXPECT_EQ(waiting(id)->sl_price, 85);
    EXPECT_EQ(waiting(id)->order_id, later);
    // The earlier filled entry's stop was placed when the id was sent again.
    const std::set<double> before = c.earlier_fills ? std::set<double>{80} : std::set<double>{};
    EXPECT_EQ(stop_triggers(), before);

    EXPECT_TRUE(stream(update(id, earlier, c.status, c.filled)).empty());
    ASSERT_TRUE(waiting(id));
    EXPECT_EQ(waiting(id)->order_id, later);
    EXPECT_EQ(load_pending_brackets(dir_.path() / "pending_brackets.json").count(id), 1u);
    EXPECT_EQ(stop_triggers(), before);

    futures.set_mark("BTCUSDT", dec("90"));  // the later entry fills
    EXPECT_EQ(stream(update(id, later, "FILLED", "0.1")), std::vector<double>{85});
    EXPECT_FALSE(waiting(id));
    EXPECT_TRUE(load_pending_brackets(dir_.path() / "pending_brackets.json").empty());
    EXPECT_EQ(position("BTCUSDT"), dec(c.earlier_fills ? "0.2" : "0.1"));
    // One stop for the position, at the newest entry's price.
    EXPECT_EQ(stop_triggers(), std::set<double>{85});
    EXPECT_TRUE(app_.alerts().empty());
  }
}

// The stream sees a fill under the entry's client id before the entry's reply is in: the reply's
// order id decides whether it was this entry's. The entry's own fill is armed once, by the order
// path; an earlier order's fill leaves the bracket waiting for the entry's own fill.
TEST_F(SameIdEntries, AFillSeenBeforeTheReplyCountsOnlyForTheRepliedOrder) {
  struct Case {
    const char* name;
    bool own;  // the early fill is the entry's own, else the earlier order's
  };
  const Case cases[] = {{"the entry's own fill", true}, {"the earlier order's fill", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_to_flat();
    next_bucket();
    EntryRequest bare = market_buy();
    bare.sl.reset();
    auto first = place(bare);  // fills at once, with nothing to protect
    ASSERT_TRUE(first.ok()) << first.error();
    const std::string id = first->order_id;
    const std::uint64_t earlier = venue_id(id);
    ASSERT_NE(earlier, 0u);
    clock_.advance(500ms);  // the same id bucket

    // The venue takes the next entry under the next order id and its reply still says NEW.
    const std::uint64_t later = earlier + 1;
    Fault f;
    f.scope = testbed::binance::kFuturesScope;
    f.method = "POST";
    f.path = "/fapi/v1/order";
    f.commit = true;
    f.status = 200;
    f.body = R"({"clientOrderId":")" + id + R"(","orderId":)" + std::to_string(later) +
             R"(,"status":"NEW"})";
    testbed_.faults().add(std::move(f));
    const auto early = update(id, c.own ? later : earlier, "FILLED", "0.1");
    EXPECT_TRUE(stream(early).empty());  // no bracket yet: the fill is noted
    auto second = place(market_buy());
    ASSERT_TRUE(second.ok()) << second.error();
    ASSERT_EQ(venue_id(id), later);
    EXPECT_TRUE(trade_->early_fills.copy().empty());
    if (c.own) {
      EXPECT_EQ(second->sl_status, "placed");
      EXPECT_FALSE(waiting(id));
    } else {
      EXPECT_EQ(second->sl_status, "pending_fill");
      EXPECT_TRUE(stop_triggers().empty());
      ASSERT_TRUE(waiting(id));
      EXPECT_EQ(waiting(id)->order_id, later);
      EXPECT_EQ(stream(update(id, later, "FILLED", "0.1")), std::vector<double>{99});
    }
    // Once: the same frame again finds nothing to place.
    EXPECT_TRUE(stream(update(id, later, "FILLED", "0.1")).empty());
    EXPECT_EQ(stop_triggers(), std::set<double>{99});
    EXPECT_EQ(position("BTCUSDT"), dec("0.2"));
    EXPECT_TRUE(app_.alerts().empty());
  }
}

}  // namespace
}  // namespace ht::entry_test::same_id_entries_test
