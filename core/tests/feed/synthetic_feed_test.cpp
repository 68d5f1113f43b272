// The feed against the stand-in's synthetic market over real sockets: over a long run of market
// time the book the feed rebuilds from the depth diffs stays the stand-in's own book, read every
// few seconds of market time through the testbed's control route, with no resync on the way,
// and the tape receives the market's prints.

#include <gtest/gtest.h>

#include "feed_fixture.h"
#include "net/await.h"
#include "testbed/control.h"

namespace ht::test_support::synthetic_feed_test {
namespace {

class SyntheticFeedTest : public FeedFixture {
 protected:
  ~SyntheticFeedTest() override {
    control_.reset();
    testbed_.reset();
    app_.runtime().shutdown();
  }

  void start_market() {
    FeedFixtureOptions options;
    options.testbed.synthetic = {"BTCUSDT"};
    options.testbed.synthetic_options.seed = 20'261'214;
    start(options);
    control_ = std::make_unique<testbed::ControlServer>(app_.runtime().context(), *testbed_);
    ASSERT_TRUE(control_->start().ok());
  }

  // The stand-in's book through the control route.
  json::object control_book(const char* product) {
    testbed::Catch<net::NetResult<net::HttpResponse>> reply;
    http_.request({"POST",
                   control_->origin() + "/control",
                   {},
                   fmt::format(R"({{"op":"book","product":"{}","symbol":"BTCUSDT"}})", product),
                   5s},
                  reply.callback());
    auto got = reply.wait();
    if (!got || !got->ok() || (*got)->status != 200) {
      ADD_FAILURE() << "the control route did not answer";
      return {};
    }
    return json::parse((*got)->body).at("ok").as_object();
  }

  net::HttpClient http_ = *net::HttpClient::make(app_.runtime().context());
  std::unique_ptr<testbed::ControlServer> control_;
};

Levels levels_of(const json::value& rows) {
  Levels out;
  for (const auto& row : rows.as_array()) {
    out.push_back({std::strtod(row.at(0).as_string().c_str(), nullptr),
                   std::strtod(row.at(1).as_string().c_str(), nullptr)});
  }
  return out;
}

struct MarketCase {
  const char* product;
  const char* args;
  const char* key;
  Product stream;
};

class SyntheticBookTest : public SyntheticFeedTest,
                          public ::testing::WithParamInterface<MarketCase> {};

// Ten minutes of market time per product (6000 diffs of 100 ms), compared every three seconds.
// Under the sanitizers one minute: they watch the memory and threads of the same paths at a tenth
// of the speed, and the ten minutes took up to three minutes of a test run alone. Each product
// runs as its own test so the two long runs can go side by side.
#ifdef HT_SANITIZED
constexpr int kCheckpoints = 20;
#else
constexpr int kCheckpoints = 200;
#endif

TEST_P(SyntheticBookTest, TheRebuiltBookStaysTheStandInsBookWithoutAGap) {
  start_market();
  const auto& c = GetParam();
  const auto from = events_.size();
  subscribe(c.args);
  wait_serving(from, c.stream);
  const auto book = entry(c.key)->book;
  // A snapshot loaded after the market's last diff holds its id but is not synced until a later
  // diff bridges it (on a slow run, right at the first checkpoint): the market moves a step at a
  // time, each given time to arrive, until then.
  bool synced = false;
  for (int step = 0; step < 50 && !synced; ++step) {
    advance(100ms);
    synced = testbed::wait_for(
        [&] {
          std::lock_guard lock(book->mutex);
          return book->book.synced;
        },
        200ms);
  }
  ASSERT_TRUE(synced);
  for (int checkpoint = 1; checkpoint <= kCheckpoints; ++checkpoint) {
    for (int step = 0; step < 30; ++step) advance(100ms);
    const auto now = clock_.wall_ms();
    json::object theirs;
    ASSERT_TRUE(testbed::wait_for([&] {
      theirs = control_book(c.product);
      return theirs.at("E").as_int64() == now;
    }));
    const auto id = theirs.at("lastUpdateId").to_number<std::uint64_t>();
    ASSERT_TRUE(wait_book(book, id)) << "checkpoint " << checkpoint;
    std::lock_guard lock(book->mutex);
    ASSERT_TRUE(book->book.synced);
    auto bids = book->book.bids.ascending();
    std::reverse(bids.begin(), bids.end());
    ASSERT_GT(bids.size(), 100u);
    ASSERT_EQ(bids, levels_of(theirs.at("bids"))) << "checkpoint " << checkpoint;
    ASSERT_EQ(book->book.asks.ascending(), levels_of(theirs.at("asks")))
        << "checkpoint " << checkpoint;
  }
  // Health every five seconds: the last one counts no resync, and the tape has had prints.
  const auto venue = c.stream == Product::futures ? "binance" : "binance-spot";
  const auto for_feed = [&](const json::value& p) { return p.at("venue") == venue; };
  std::optional<std::size_t> health;
  for (auto at = events_.wait("feedHealth", for_feed, from); at;
       at = events_.wait("feedHealth", for_feed, *at + 1, 0ms)) {
    health = at;
  }
  ASSERT_TRUE(health);
  EXPECT_EQ(events_.at(*health).payload.at("resyncs"), 0);
  EXPECT_TRUE(events_.wait(
      "tapeTrade",
      [&](const json::value& p) { return !p.as_array().empty() && for_feed(p.as_array()[0]); },
      from, 0ms));
  const auto [ok, reply] = call("unsubscribe_symbol", c.args);
  ASSERT_TRUE(ok) << reply;
}

INSTANTIATE_TEST_SUITE_P(
    Products, SyntheticBookTest,
    ::testing::Values(MarketCase{"futures", R"({"symbol":"btcusdt"})", "BTCUSDT", Product::futures},
                      MarketCase{"spot", R"({"symbol":"btcusdt","venue":"binance-spot"})",
                                 "BTCUSDT@binance-spot", Product::spot}),
    [](const ::testing::TestParamInfo<MarketCase>& info) {
      return std::string(info.param.product);
    });

}  // namespace
}  // namespace ht::test_support::synthetic_feed_test
