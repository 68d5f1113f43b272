// The feed registry through the real command dispatcher: keys, subscriber counts, refusals, the
// catch-up of a joining window and the footprint's width.

#include "feed/registry.h"

#include <gtest/gtest.h>

#include "cluster/aggregator.h"
#include "feed_fixture.h"

namespace ht::test_support::registry_test {
namespace {

// The venue is left out of the key when it is empty or binance in any case, and otherwise follows
// an @ in lower case. The last row shows that the symbol is not trimmed here; subscribe_symbol is
// what turns blanks down, as the refusals further down show.
TEST(FeedKeys, BinanceFuturesIsTheSymbolAloneAndOtherVenuesAreNamed) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"BTCUSDT", "", "BTCUSDT"},
      {"BTCUSDT", "binance", "BTCUSDT"},
      {"BTCUSDT", "BINANCE", "BTCUSDT"},
      {"BTCUSDT", "binance-spot", "BTCUSDT@binance-spot"},
      {"BTCUSDT", "Binance-Spot", "BTCUSDT@binance-spot"},
      {"BTCUSDT", "OKX", "BTCUSDT@okx"},
      {" BTCUSDT", "", " BTCUSDT"},
  };
  for (const auto& [symbol, venue, key] : cases) {
    EXPECT_EQ(feed_key(symbol, venue), key) << symbol << "@" << venue;
  }
}

// Tests of keys, limits, widths and catch-up call start_unreachable() and write into the book and
// the aggregator by hand. Only the test of the last leave uses plain start(), because it needs a
// served stream to see its socket close.
class FeedRegistryTest : public FeedFixture {
 protected:
  // A derived destructor runs before the base's members are destroyed, so the testbed and then the
  // runtime are stopped while the rest of the fixture still exists.
  ~FeedRegistryTest() override {
    testbed_.reset();
    app_.runtime().shutdown();
  }

  // Feeds whose stream can never be reached: they wait out their back-off on the manual clock,
  // so the test alone changes their book and footprint.
  void start_unreachable() {
    // All five streams are redirected, not just the futures one, because the tests below also
    // subscribe on spot, OKX, Bybit and Bitget.
    start({.endpoints = {{"binance.futures.ws", "ws://127.0.0.1:1"},
                         {"binance.spot.ws", "ws://127.0.0.1:1"},
                         {"okx.ws", "ws://127.0.0.1:1"},
                         {"bybit.ws", "ws://127.0.0.1:1"},
                         {"bitget.ws", "ws://127.0.0.1:1"}}});
  }

  // Copies the keys under the registry's lock and sorts them, so that a test can compare them with
  // a literal list whatever order the map yields. The order is by bytes: digits come before
  // letters, and a name that starts with a multi-byte character comes last.
  std::vector<std::string> keys() {
    std::lock_guard lock(feeds().mutex);
    std::vector<std::string> all;
    for (const auto& [key, entry] : feeds().feeds) all.push_back(key);
    std::sort(all.begin(), all.end());
    return all;
  }

  // Takes the aggregator's mutex itself, so callers lock it only after this returns. The time is
  // in seconds: with 60-second buckets, a trade at 120 falls into the bucket that starts at 120.
  static void add_trade(const FeedEntry& entry, std::uint64_t secs, double price, double qty) {
    std::lock_guard lock(entry.aggregator->mutex);
    (void)entry.aggregator->aggregator.add_trade(secs, price, qty, false);
  }
};

TEST_F(FeedRegistryTest, SubscribingKeysTheFeedByUpperCasedSymbolAndLowerCasedVenue) {
  start_unreachable();
  // Letters outside ASCII must change case too (é becomes É), while characters without case, such
  // as 币, stay as they are.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"symbol":"btcusdt"})", "BTCUSDT"},
      {R"({"symbol":"btcusdt","venue":""})", "BTCUSDT"},
      {R"({"symbol":"btcusdt","venue":null})", "BTCUSDT"},
      {R"({"symbol":"BTCUSDT","venue":"BINANCE"})", "BTCUSDT"},
      {R"({"symbol":"BTCUSDT","venue":"Binance-Spot"})", "BTCUSDT@binance-spot"},
      {R"({"symbol":"btcusdt","venue":"OKX"})", "BTCUSDT@okx"},
      {R"({"symbol":"btcusdt","venue":"bybit"})", "BTCUSDT@bybit"},
      {R"({"symbol":"btcusdt","venue":"Bitget"})", "BTCUSDT@bitget"},
      {R"({"symbol":"ethusdé"})", "ETHUSDÉ"},
      {R"({"symbol":"1000pepeusdt"})", "1000PEPEUSDT"},
      {R"({"symbol":"币安人生usdt"})", "币安人生USDT"},
  };
  for (const auto& [args, key] : cases) {
    const auto [ok, reply] = call("subscribe_symbol", args);
    EXPECT_TRUE(ok) << args << " " << reply;
    EXPECT_EQ(reply, "null");
    EXPECT_TRUE(entry(key)) << args;
  }
  EXPECT_EQ(keys(), (std::vector<std::string>{"1000PEPEUSDT", "BTCUSDT", "BTCUSDT@binance-spot",
                                              "BTCUSDT@bitget", "BTCUSDT@bybit", "BTCUSDT@okx",
                                              "ETHUSDÉ", "币安人生USDT"}));
  // The first four rows spell the same feed (no venue, an empty one, null and BINANCE), so they
  // join one entry instead of starting four.
  EXPECT_EQ(entry("BTCUSDT")->subscribers, 4u);
}

// Replies are compared as JSON text, so the quotes around the message belong to the expected
// value.
constexpr const char* kBadSymbol =
    "\"invalid symbol: a symbol is 1 to 40 letters and digits, without blanks or other signs\"";

TEST_F(FeedRegistryTest, NewFeedsTakeTheMarketContextsInTurnAndAJoinStaysOnItsFeeds) {
  start_unreachable();
  subscribe(R"({"symbol":"BTCUSDT"})");
  subscribe(R"({"symbol":"ETHUSDT"})");
  // This joins the running BTCUSDT feed: its count goes to 2, and no further feed is started on
  // another context.
  subscribe(R"({"symbol":"BTCUSDT"})");
  const auto btc = entry("BTCUSDT");
  const auto eth = entry("ETHUSDT");
  ASSERT_TRUE(btc && eth);
  EXPECT_NE(btc->context, eth->context);
  EXPECT_EQ(btc->subscribers, 2u);
  // Each context has clients of its own.
  std::lock_guard lock(feeds().mutex);
  // The registry refers to the clients weakly, so an unexpired reference shows that something else
  // still owns them. at() throws if the context has no entry, which fails the test as well.
  EXPECT_FALSE(feeds().networks.at(btc->context).expired());
  EXPECT_FALSE(feeds().networks.at(eth->context).expired());
}

TEST_F(FeedRegistryTest, RefusalsLeaveTheRegistryAsItWas) {
  start_unreachable();
  const std::pair<const char*, const char*> cases[] = {
      {R"({"symbol":"   "})", "\"empty symbol\""},
      {R"({"symbol":"\u3000\t"})", "\"empty symbol\""},
      {R"({"symbol":"","venue":"kraken"})", "\"empty symbol\""},
      // A symbol is letters and digits only: nothing that could forge a log line, a file name
      // or a stream name, and nothing longer than a listed symbol.
      {R"({"symbol":" btcusdt"})", kBadSymbol},
      {R"({"symbol":"BTC USDT"})", kBadSymbol},
      {R"({"symbol":"BTCUSDT\n[ERROR] forged"})", kBadSymbol},
      {R"({"symbol":"BTCUSDT\u0000"})", kBadSymbol},
      {R"({"symbol":"BTC-USDT"})", kBadSymbol},
      {R"({"symbol":"btcusdt@depth"})", kBadSymbol},
      {R"({"symbol":"../../x"})", kBadSymbol},
      {R"({"symbol":"BTC\u00a0USDT"})", kBadSymbol},
      {R"({"symbol":"BTC\u200bUSDT"})", kBadSymbol},
      {R"({"symbol":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"})", kBadSymbol},  // 41
      {R"({"symbol":"btcusdt","clusterBinSize":1e400})",
       "\"invalid args `clusterBinSize` for command `subscribe_symbol`: invalid value: floating "
       "point `inf`, expected a finite f64\""},
      {R"({"symbol":"btcusdt","venue":"kraken"})", "\"unknown venue: kraken\""},
      {R"({"symbol":"btcusdt","venue":"KRAKEN"})", "\"unknown venue: kraken\""},
      {R"({"symbol":"btcusdt","clusterTfSeconds":-1})",
       "\"invalid args `clusterTfSeconds` for command `subscribe_symbol`: invalid value: "
       "integer `-1`, expected u64\""},
  };
  for (const auto& [args, message] : cases) {
    const auto [ok, reply] = call("subscribe_symbol", args);
    EXPECT_FALSE(ok) << args;
    EXPECT_EQ(reply, message) << args;
  }
  // Checked once after all the rows, so a single refused call that left an entry behind is enough
  // to fail it.
  EXPECT_TRUE(keys().empty());
}

TEST_F(FeedRegistryTest, AtMostTwoHundredFeedsRunAndTheLongestSymbolIsForty) {
  start_unreachable();
  const std::string longest(40, 'Z');
  subscribe(R"({"symbol":")" + longest + R"("})");
  // The 40-letter symbol holds the first place and S1 to S199 take the other 199, so the limit of
  // 200 is met exactly.
  for (int i = 1; i < 200; ++i) subscribe(R"({"symbol":"S)" + std::to_string(i) + R"("})");
  EXPECT_EQ(keys().size(), 200u);
  EXPECT_EQ(
      call("subscribe_symbol", R"({"symbol":"NEW1"})"),
      std::make_pair(false, std::string("\"too many market feeds: at most 200 run at once\"")));
  // The refused symbol must not stay behind as an entry without a running feed.
  EXPECT_FALSE(entry("NEW1"));
  // Joining a running feed starts nothing new and is still allowed.
  subscribe(R"({"symbol":"s1"})");
  // The limit counts feeds and not subscribers: s1 is upper-cased to the running S1 and only
  // raises its count.
  EXPECT_EQ(entry("S1")->subscribers, 2u);
  // Once a feed has stopped, a new one fits again.
  call("unsubscribe_symbol", R"({"symbol":")" + longest + R"("})");
  // The longest symbol had one subscriber, so the single unsubscribe above ended its feed: 200
  // feeds became 199, and this one makes 200 again.
  subscribe(R"({"symbol":"NEW1"})");
  EXPECT_EQ(keys().size(), 200u);
}

TEST_F(FeedRegistryTest, TheLastLeaveStopsTheFeedAndLaterLeavesAreHarmless) {
  start();
  subscribe();
  subscribe(R"({"symbol":"BTCUSDT","clusterTfSeconds":300})");
  wait_serving();
  advance(250ms);  // the join's catch-up, which holds the feed's book and footprint meanwhile
  // Held weakly so that the test does not keep the aggregator alive itself; it can expire only
  // once the registry's entry and the feed's task have both let go of it.
  const std::weak_ptr<SharedAggregator> aggregator = entry("BTCUSDT")->aggregator;

  EXPECT_EQ(call("unsubscribe_symbol", R"({"symbol":"btcusdt"})").second, "null");
  ASSERT_TRUE(entry("BTCUSDT"));
  // One of two subscribers has left; the other keeps the feed and its one socket.
  EXPECT_EQ(entry("BTCUSDT")->subscribers, 1u);
  EXPECT_EQ(futures().open_sockets(), 1);

  // Naming the venue reaches the same feed that was subscribed without one, since both give the
  // key BTCUSDT.
  EXPECT_EQ(call("unsubscribe_symbol", R"({"symbol":"btcusdt","venue":"binance"})").second, "null");
  EXPECT_FALSE(entry("BTCUSDT"));
  // The task has let go of the feed's aggregator: it has ended, and its stream is closed.
  EXPECT_TRUE(testbed::wait_for([&] { return aggregator.expired(); }));
  EXPECT_TRUE(testbed::wait_for([&] { return futures().open_sockets() == 0; }));

  // Leaving a feed that has already stopped, or one that never ran, replies null like any other
  // leave, so a late unsubscribe brings the caller no error.
  const auto [ok, reply] = call("unsubscribe_symbol", R"({"symbol":"btcusdt"})");
  EXPECT_TRUE(ok);
  EXPECT_EQ(reply, "null");
  EXPECT_EQ(call("unsubscribe_symbol", R"({"symbol":"nosuch","venue":"okx"})").second, "null");
}

TEST_F(FeedRegistryTest, AJoiningWindowGetsTheBookAndTheNewestSixtyBucketsAgain) {
  start_unreachable();
  struct Case {
    const char* symbol;
    bool book_loaded;
    int minutes_traded;
  };
  const Case cases[] = {
      {"AAAUSDT", true, 70},  // both, the footprint cut to its newest 60 buckets
      {"BBBUSDT", false, 3},  // no book yet: only the footprint
      {"CCCUSDT", true, 0},   // no trade yet: only the book
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.symbol);
    subscribe(fmt::format(R"({{"symbol":"{}"}})", c.symbol));
    const auto feed = entry(c.symbol);
    ASSERT_TRUE(feed);
    if (c.book_loaded) {
      std::lock_guard lock(feed->book->mutex);
      // Bids, asks, then the update id, which must come back as seq. The bids go in by rising
      // price and are expected in that order too, not best first.
      feed->book->book.apply_snapshot({{{99, 2}, {100, 1}}, {{101, 3}, {102, 4}}, 4242});
    }
    // One trade a minute fills one 60-second bucket each, so 70 trades give buckets starting at 0,
    // 60 and so on up to 4140.
    for (int m = 0; m < c.minutes_traded; ++m) add_trade(*feed, 60u * m, 100.0 + m, 1);

    // Marks where the join begins, so that events sent before it cannot be taken for its catch-up.
    const auto from = events_.size();
    subscribe(fmt::format(R"({{"symbol":"{}"}})", c.symbol));
    // The catch-up waits on the manual clock, so time has to be moved on by hand before it is
    // sent.
    advance(250ms);
    // The feeds of earlier cases are still subscribed and report into the same event list, so
    // events are told apart by symbol.
    const auto mine = [&](const json::value& p) { return p.at("symbol") == c.symbol; };
    // The footprint goes after the book; waiting for the later one of what comes suffices.
    ASSERT_TRUE(events_.wait(c.minutes_traded ? "clusterUpdate" : "bookSnapshot", mine, from));
    const auto sent = events_.since(from);
    const auto snapshot = std::find_if(sent.begin(), sent.end(), [&](const auto& e) {
      return e.name == "bookSnapshot" && mine(e.payload);
    });
    const auto footprint = std::find_if(sent.begin(), sent.end(), [&](const auto& e) {
      return e.name == "clusterUpdate" && mine(e.payload);
    });
    // For BBBUSDT the wait ended on the footprint, which goes after the book, so a snapshot sent
    // by mistake would already be in the list. No snapshot at all is expected there, not an empty
    // one.
    ASSERT_EQ(snapshot != sent.end(), c.book_loaded);
    ASSERT_EQ(footprint != sent.end(), c.minutes_traded > 0);
    if (c.book_loaded) {
      const auto& p = snapshot->payload;
      EXPECT_EQ(p.at("venue"), "binance");
      EXPECT_EQ(p.at("seq"), 4242);
      EXPECT_EQ(p.at("ts"), clock_.wall_ms());  // the catch-up stamps it when it sends it
      EXPECT_EQ(p.at("emitTs"), p.at("ts"));
      EXPECT_EQ(p.at("bids"), json::parse("[[99.0,2.0],[100.0,1.0]]"));
      EXPECT_EQ(p.at("asks"), json::parse("[[101.0,3.0],[102.0,4.0]]"));
    }
    if (c.minutes_traded > 0) {
      const auto& candles = footprint->payload.at("candles").as_array();
      // With 70 minutes traded, 60 candles are sent, the first starting at 60 * (70 - 60) = 600
      // and the last at 60 * 69 = 4140. With 3 minutes, all 3 are sent, from 0 to 120.
      const int sent_minutes = std::min(c.minutes_traded, 60);
      ASSERT_EQ(candles.size(), static_cast<std::size_t>(sent_minutes));
      EXPECT_EQ(candles.front().at("bucket_start"), 60 * (c.minutes_traded - sent_minutes));
      EXPECT_EQ(candles.back().at("bucket_start"), 60 * (c.minutes_traded - 1));
    }
    EXPECT_EQ(entry(c.symbol)->subscribers, 2u);
  }
}

TEST_F(FeedRegistryTest, ANewFeedBinsAtTheGivenWidthOrTheDefaultForOneThatCannotBin) {
  start_unreachable();
  // Zero and negative widths fall back to 0.1 and the subscribe still succeeds, unlike an infinite
  // width, which is refused as an invalid argument.
  const std::pair<const char*, double> cases[] = {
      {R"({"symbol":"A1","clusterBinSize":null})", 0.1},
      {R"({"symbol":"A2"})", 0.1},
      {R"({"symbol":"A3","clusterBinSize":0.5})", 0.5},
      {R"({"symbol":"A4","clusterBinSize":0})", 0.1},
      {R"({"symbol":"A5","clusterBinSize":-2})", 0.1},
  };
  for (const auto& [args, width] : cases) {
    subscribe(args);
    // Plain auto copies the string; a reference would dangle, as the parsed document is a
    // temporary that ends with this statement.
    const auto symbol = json::parse(args).at("symbol").as_string();
    const auto feed = entry(std::string(symbol));
    ASSERT_TRUE(feed) << args;
    std::lock_guard lock(feed->aggregator->mutex);
    EXPECT_EQ(feed->aggregator->aggregator.bin_size(), width) << args;
    // No row gives clusterTfSeconds, so this is the default bucket length.
    EXPECT_EQ(feed->aggregator->aggregator.tf_secs(), 60u);
    EXPECT_EQ(feed->aggregator->aggregator.cap(), 500u);
  }
}

TEST_F(FeedRegistryTest, AClearlyDifferentWidthDiscardsTheBucketsAndAnythingElseChangesNothing) {
  start_unreachable();
  subscribe(R"({"symbol":"btcusdt","clusterBinSize":0.1})");
  // A copy of the entry, but its aggregator pointer leads to the object that the commands change,
  // so the lambda below sees their effect.
  const auto feed = *entry("BTCUSDT");
  const auto width_and_buckets = [&] {
    std::lock_guard lock(feed.aggregator->mutex);
    return std::pair{feed.aggregator->aggregator.bin_size(), feed.aggregator->aggregator.size()};
  };
  add_trade(feed, 60, 100.0, 1);

  // Each step, then the width and the number of buckets held; a step that empties the
  // aggregator is followed by a trade, which must bin at the new width.
  struct Step {
    const char* command;
    const char* args;
    double width;
    std::size_t buckets;
  };
  // The steps build on each other, each starting from the width the one before it left. A width of
  // 0.10000005 is 5e-8 away from 0.1 and changes nothing, while 0.1000002 is 2e-7 away and
  // discards the bucket. The last row shows that a join can change the width of a running feed as
  // well.
  const Step steps[] = {
      {"set_cluster_bin_size", R"({"symbol":"btcusdt","binSize":0})", 0.1, 1},
      {"set_cluster_bin_size", R"({"symbol":"btcusdt","binSize":-1})", 0.1, 1},
      {"set_cluster_bin_size", R"({"symbol":"btcusdt","binSize":0.10000005})", 0.1, 1},
      {"subscribe_symbol", R"({"symbol":"btcusdt","clusterBinSize":0})", 0.1, 1},
      {"subscribe_symbol", R"({"symbol":"btcusdt","clusterBinSize":0.1})", 0.1, 1},
      {"set_cluster_bin_size", R"({"symbol":"btcusdt","binSize":0.1000002})", 0.1000002, 0},
      {"set_cluster_bin_size", R"({"symbol":"BTCUSDT","venue":"binance","binSize":0.25})", 0.25, 0},
      {"subscribe_symbol", R"({"symbol":"btcusdt","clusterBinSize":0.5})", 0.5, 0},
  };
  for (const Step& step : steps) {
    const auto [ok, reply] = call(step.command, step.args);
    EXPECT_TRUE(ok) << step.args << " " << reply;
    EXPECT_EQ(width_and_buckets(), std::pair(step.width, step.buckets)) << step.args;
    if (step.buckets > 0) continue;
    // Puts one bucket back, so that the next step again has something to discard and its expected
    // count of 0 proves something.
    add_trade(feed, 120, 100.0, 1);
    std::lock_guard lock(feed.aggregator->mutex);
    const auto newest = feed.aggregator->aggregator.newest(1);
    ASSERT_EQ(newest.size(), 1u);
    EXPECT_EQ(newest[0].bin_size, step.width);
    // A single trade fills a single bin, so begin() is the bin of price 100.0, and its key must be
    // the index worked out at the new width.
    EXPECT_EQ(newest[0].clusters.begin()->first, cluster_bin_index(100.0, step.width));
  }

  // A feed that does not run: nothing to change and nothing created.
  EXPECT_EQ(call("set_cluster_bin_size", R"({"symbol":"ethusdt","binSize":1})").second, "null");
  // Setting a width must look the feed up without creating an entry for it.
  EXPECT_FALSE(entry("ETHUSDT"));
}

TEST_F(FeedRegistryTest, EachFeedKeepsItsFootprintHistoryInItsOwnFile) {
  start_unreachable();
  subscribe(R"({"symbol":"btcusdt"})");
  subscribe(R"({"symbol":"btcusdt","venue":"binance-spot"})");
  const auto path_of = [&](const std::string& key) {
    const auto feed = entry(key);
    std::lock_guard lock(feed->aggregator->mutex);
    return feed->aggregator->aggregator.path();
  };
  const auto dir = *app_.app_data_dir() / "clusters";
  EXPECT_EQ(path_of("BTCUSDT"), dir / "BTCUSDT.ndjson");
  // The @ of the feed's key becomes an underscore in the file name, and the futures feed again
  // goes without its venue, so the two BTCUSDT feeds never share a file.
  EXPECT_EQ(path_of("BTCUSDT@binance-spot"), dir / "BTCUSDT_binance-spot.ndjson");
  subscribe(R"({"symbol":"btcusdt","venue":"okx"})");
  EXPECT_EQ(path_of("BTCUSDT@okx"), dir / "BTCUSDT_okx.ndjson");
  // Such a symbol is refused before any feed starts; the file name still keeps its own guard:
  // a symbol that could steer it elsewhere gets no file at all.
  EXPECT_EQ(cluster_history_path(app_.app_data_dir(), "BTC/../USDT", "binance"), std::nullopt);
}

}  // namespace
}  // namespace ht::test_support::registry_test
