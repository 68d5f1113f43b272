// The synthetic market: a book that stays sane step after step, depth diffs sequenced and
// bridged to the REST snapshot as Binance documents it, trades, best bid/offer and klines that
// agree with the book, the same frames for the same seed, and orders that fill as the market
// trades through them.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "stand_in_fixture.h"
#include "testbed/binance/synthetic_model.h"
#include "testbed/control.h"

namespace ht::testbed {
namespace {

using binance::SyntheticBook;
using binance::SyntheticModel;
using binance::SyntheticOptions;

const Instrument kSolFutures{"SOLUSDT", "SOL", "USDT", dec("0.01"), dec("1"), dec("1"), 0};
const Instrument kSpotSol{"SOLUSDT", "SOL", "USDT", dec("0.01"), dec("0.001"), dec("0.001"), 0};

TEST(SyntheticModelTest, EveryStepKeepsAnUncrossedBandedBookWithPrintsAtTheTouch) {
  binance::SyntheticStart start{kSolFutures, dec("150"), 11, true, 120};
  SyntheticModel model(start);
  SyntheticBook book = model.book();
  std::uint64_t last = model.last_id();
  int prints = 0;
  for (int i = 0; i < 5000; ++i) {
    const auto step = model.next(i);
    ASSERT_FALSE(step.changes.empty());
    EXPECT_EQ(step.prev_last_id, last);
    EXPECT_GT(step.first_id, last);
    EXPECT_EQ(step.last_id - step.first_id + 1, step.changes.size());
    last = step.last_id;
    std::size_t applied = 0;
    for (const auto& t : step.trades) {
      while (applied < t.after) book.apply(step.changes[applied++]);
      // A taker buy lifts the best ask, a taker sell hits the best bid, never more than rests.
      const auto touch = t.buyer_maker ? *book.bids.rbegin() : *book.asks.begin();
      ASSERT_EQ(touch.first * start.instrument.tick, t.price) << i;
      ASSERT_LE(t.qty, touch.second) << i;
      ++prints;
    }
    while (applied < step.changes.size()) book.apply(step.changes[applied++]);
    ASSERT_EQ(book, model.book());
    ASSERT_FALSE(book.bids.empty() || book.asks.empty());
    const auto bid = book.bids.rbegin()->first, ask = book.asks.begin()->first;
    ASSERT_LT(bid, ask) << i;
    EXPECT_GE(book.bids.begin()->first, bid - (start.depth - 1));
    EXPECT_LE(book.asks.rbegin()->first, ask + (start.depth - 1));
  }
  EXPECT_GT(prints, 1000);
}

// A parked wall rests on top of the other makers' quantity (far outside the band too), outlives
// their churn and leaves theirs behind when pulled; a run prints its size at the touch on its
// cadence and nothing once stopped. The book the steps build stays the model's own.
TEST(SyntheticModelTest, ParkedWallsRestUntilPulledAndARunPrintsOneSizeOnItsCadence) {
  binance::SyntheticStart start{kSolFutures, dec("150"), 7, true, 120};
  SyntheticModel model(start);
  SyntheticBook book = model.book();
  // The run's prints are told apart by their size, one no other taker here prints (theirs are
  // about 15 SOL).
  const Fixed kRunSize = dec("1234");
  auto step_n = [&](int n, std::vector<binance::SyntheticTrade>* trades = nullptr,
                    std::vector<std::int64_t>* at = nullptr) {
    for (int i = 0; i < n; ++i) {
      const auto step = model.next(0);
      for (const auto& c : step.changes) book.apply(c);
      for (const auto& t : step.trades) {
        if (trades && t.qty == kRunSize) {
          trades->push_back(t);
          if (at) at->push_back(i);
        }
      }
      ASSERT_EQ(book, model.book());
      ASSERT_LT(book.bids.rbegin()->first, book.asks.begin()->first);
    }
  };
  const std::int64_t near = 14'900, far = 13'000;  // 149.00 and 130.00: far is outside the band
  EXPECT_FALSE(model.park_wall(true, 15'100, dec("5000")));  // a bid above the touch
  EXPECT_FALSE(model.park_wall(true, near, 0));
  ASSERT_TRUE(model.park_wall(true, near, dec("5000")));
  ASSERT_TRUE(model.park_wall(true, far, dec("8000")));
  step_n(200);
  ASSERT_TRUE(book.bids.contains(near) && book.bids.contains(far));
  EXPECT_GE(book.bids.at(near), dec("5000"));
  EXPECT_EQ(book.bids.at(far), dec("8000"));
  const auto others = book.bids.at(near) - dec("5000");
  ASSERT_TRUE(model.pull_wall(true, near));
  EXPECT_FALSE(model.pull_wall(true, near));
  ASSERT_TRUE(model.pull_wall(true, far));
  step_n(1);
  EXPECT_EQ(book.bids.contains(near) ? book.bids.at(near) : 0, others);
  EXPECT_FALSE(book.bids.contains(far));

  std::vector<binance::SyntheticTrade> prints;
  std::vector<std::int64_t> at;
  model.start_run(true, kRunSize, 5);
  step_n(100, &prints, &at);
  ASSERT_GE(prints.size(), 19u);
  for (std::size_t i = 0; i < prints.size(); ++i) {
    EXPECT_FALSE(prints[i].buyer_maker);  // the taker buys
    if (i > 0) {
      EXPECT_EQ(at[i] - at[i - 1], 5);
    }
  }
  model.stop_run();
  prints.clear();
  step_n(50, &prints);
  EXPECT_TRUE(prints.empty());
}

// The wall maker parks walls of its own beyond the band (where no other maker rests, so every
// level there is one of its walls): soon after the start, never more than two at once, each
// worth 0.5 to 3 million 0.2 % to 3 % from the mid, each gone within its longest life; and the
// same seed makes the same walls.
TEST(SyntheticModelTest, TheWallMakerParksAndPullsWallsOfItsOwn) {
  binance::SyntheticStart start{kSolFutures, dec("150"), 5, true, 20};
  start.wall_maker = true;
  SyntheticModel model(start);
  SyntheticModel twin(start);
  SyntheticBook book = model.book();
  // The walls standing now, by side and price, with the step each was first seen at.
  std::map<std::pair<bool, std::int64_t>, std::int64_t> standing;
  int parked = 0;
  int pulled = 0;
  std::int64_t first_wall = -1;
  const double tick = 0.01;
  constexpr std::int64_t kSteps = 30'000;
  for (std::int64_t i = 0; i < kSteps; ++i) {
    const auto step = model.next(i);
    ASSERT_EQ(twin.next(i).changes.size(), step.changes.size()) << i;
    for (const auto& c : step.changes) book.apply(c);
    const auto bid = book.bids.rbegin()->first, ask = book.asks.begin()->first;
    ASSERT_LT(bid, ask) << i;
    const double mid = static_cast<double>(bid + ask) / 2;
    std::map<std::pair<bool, std::int64_t>, std::int64_t> now;
    for (const bool is_bid : {true, false}) {
      const auto& side = is_bid ? book.bids : book.asks;
      for (const auto& [ticks, qty] : side) {
        const double value = static_cast<double>(ticks) * tick * static_cast<double>(qty) /
                             static_cast<double>(kOne);
        const auto key = std::pair{is_bid, ticks};
        // A wall stands while its level holds it, inside the band too once the mid came near.
        if (const auto before = standing.find(key); before != standing.end() && value >= 499'000) {
          now[key] = before->second;
          continue;
        }
        if (is_bid ? ticks >= bid - (start.depth - 1) : ticks <= ask + (start.depth - 1)) continue;
        now[key] = i;
        ++parked;
        if (first_wall < 0) first_wall = i;
        EXPECT_GE(value, 499'000) << i;
        EXPECT_LE(value, 3'000'000) << i;
        const double away = std::abs(static_cast<double>(ticks) - mid) / mid;
        EXPECT_GE(away, 0.0019) << i;
        EXPECT_LE(away, 0.0301) << i;
      }
    }
    for (const auto& [key, since] : standing) {
      if (now.contains(key)) continue;
      ++pulled;
      EXPECT_LE(i - since, 2'401) << key.second;
    }
    ASSERT_LE(now.size(), 2u) << i;
    standing = std::move(now);
  }
  EXPECT_EQ(twin.book(), model.book());
  ASSERT_GE(first_wall, 0);
  EXPECT_LT(first_wall, 3'000);
  EXPECT_GE(parked, 5);
  EXPECT_GE(pulled, parked - 2);
}

// A synthetic SOLUSDT on both products, besides the fixture's symbols, and the frames of one
// socket per product.
class SyntheticTest : public StandInTest {
 protected:
  void add(std::uint64_t seed = 5) {
    SyntheticOptions options;
    options.seed = seed;
    options.depth = 150;
    testbed_.binance().add_synthetic(Product::futures, kSolFutures, dec("150"), options);
    testbed_.binance().add_synthetic(Product::spot, kSpotSol, dec("150"), options);
  }

  // Moves the clock `steps` steps of 100 ms and waits until the market has published them.
  void run(int steps) {
    for (int i = 0; i < steps; ++i) clock_.advance(100ms);
    const auto now = clock_.wall_ms();
    for (auto p : {Product::futures, Product::spot}) {
      ASSERT_TRUE(wait_for([&] {
        return testbed_.binance().synthetic(p).book("SOLUSDT")->at("E").as_int64() == now;
      }));
    }
  }

  json::object book(Product p) {
    const auto reply = json::parse(
        apply_control(testbed_, std::string(R"({"op":"book","symbol":"SOLUSDT","product":")") +
                                    (p == Product::futures ? "futures" : "spot") + "\"}"));
    return reply.at("ok").as_object();
  }

  // Frames until the depth event with `u`, as JSON.
  static std::vector<json::object> frames_until(const net::WsConnection& socket, std::uint64_t u) {
    std::vector<json::object> out;
    while (true) {
      auto frame = next_frame(socket);
      if (!frame) {
        ADD_FAILURE() << "no depth event up to " << u;
        return out;
      }
      auto data = json::parse(*frame).at("data").as_object();
      out.push_back(data);
      if (data.contains("U") && data.at("u").to_number<std::uint64_t>() == u) return out;
    }
  }
};

using Levels = std::map<std::string, std::string>;  // price text → qty text

void apply(Levels& levels, const json::value& rows) {
  for (const auto& row : rows.as_array()) {
    const std::string price(row.at(0).as_string()), qty(row.at(1).as_string());
    if (std::stod(qty) == 0) {
      levels.erase(price);
    } else {
      levels[price] = qty;
    }
  }
}

Levels levels_of(const json::value& rows) {
  Levels out;
  apply(out, rows);
  return out;
}

TEST_F(SyntheticTest, DepthDiffsChainAndBridgeToTheSnapshotAsTheVenueDocumentsIt) {
  add();
  for (auto p : {Product::futures, Product::spot}) {
    SCOPED_TRACE(p == Product::futures ? "futures" : "spot");
    const bool futures = p == Product::futures;
    auto socket = open_ws(origin(p, true) +
                          "/stream?streams=solusdt@depth@100ms/solusdt@bookTicker/solusdt@trade");
    ASSERT_TRUE(socket);
    ASSERT_TRUE(wait_for([&] { return testbed_.binance().streams(p).open_sockets() == 1; }));
    run(30);
    const auto snapshot = expect_json(send("GET", p,
                                           futures ? "/fapi/v1/depth?symbol=SOLUSDT&limit=1000"
                                                   : "/api/v3/depth?symbol=SOLUSDT&limit=1000"));
    run(70);
    const auto control = book(p);
    const auto frames =
        frames_until(*socket, control.at("lastUpdateId").to_number<std::uint64_t>());

    // Continuity: futures "each new event's pu should be equal to the previous event's u";
    // spot "U of the next event is equal to u + 1 of the previous event".
    std::optional<std::uint64_t> previous;
    for (const auto& e : frames) {
      if (!e.contains("U")) continue;
      const auto U = e.at("U").to_number<std::uint64_t>(), u = e.at("u").to_number<std::uint64_t>();
      ASSERT_LE(U, u);
      if (previous) {
        EXPECT_EQ(futures ? e.at("pu").to_number<std::uint64_t>() : U - 1, *previous);
      }
      previous = u;
    }

    // Bridging: futures drop u < lastUpdateId, then the first event has U <= L <= u; spot drops
    // u <= L, then the first has U <= L + 1 <= u.
    const auto L = snapshot.at("lastUpdateId").to_number<std::uint64_t>();
    Levels bids = levels_of(snapshot.at("bids")), asks = levels_of(snapshot.at("asks"));
    bool bridged = false;
    std::uint64_t at = 0;
    int tickers = 0;
    for (const auto& e : frames) {
      if (!e.contains("U")) {
        // A best bid/offer at an id the book has reached shows the book's top.
        if (e.contains("b") && bridged && e.at("u").to_number<std::uint64_t>() == at) {
          EXPECT_EQ(bids.rbegin()->first, e.at("b").as_string());
          EXPECT_EQ(bids.rbegin()->second, e.at("B").as_string());
          EXPECT_EQ(asks.begin()->first, e.at("a").as_string());
          EXPECT_EQ(asks.begin()->second, e.at("A").as_string());
          ++tickers;
        }
        continue;
      }
      const auto U = e.at("U").to_number<std::uint64_t>(), u = e.at("u").to_number<std::uint64_t>();
      if (!bridged) {
        if (futures ? u < L : u <= L) continue;
        if (futures) {
          ASSERT_TRUE(U <= L && L <= u) << U << " " << L << " " << u;
        } else {
          ASSERT_TRUE(U <= L + 1 && L + 1 <= u) << U << " " << L << " " << u;
        }
        bridged = true;
      }
      apply(bids, e.at("b"));
      apply(asks, e.at("a"));
      at = u;
    }
    ASSERT_TRUE(bridged);
    EXPECT_GT(tickers, 0);
    EXPECT_EQ(bids, levels_of(control.at("bids")));
    EXPECT_EQ(asks, levels_of(control.at("asks")));
  }
}

// The wall and run operations: a parked wall is in the published book a step later and
// gone once pulled; bad requests say why.
TEST_F(SyntheticTest, ControlParksAndPullsWallsAndStartsAndStopsRuns) {
  add();
  run(1);
  struct Case {
    const char* request;
    const char* reply;
  };
  const Case cases[] = {
      {R"({"op":"park_wall","product":"futures","symbol":"SOLUSDT","side":"bid","price":"140.00","qty":"9000"})",
       R"({"ok":null})"},
      {R"({"op":"park_wall","product":"spot","symbol":"SOLUSDT","side":"ask","price":"160.00","qty":"9000"})",
       R"({"ok":null})"},
      {R"({"op":"park_wall","product":"futures","symbol":"SOLUSDT","side":"bid","price":"140.005","qty":"1"})",
       R"({"error":"the price must be a whole tick"})"},
      {R"({"op":"park_wall","product":"futures","symbol":"SOLUSDT","side":"ask","price":"100","qty":"1"})",
       R"({"error":"a wall rests on its own side of the touch"})"},
      {R"({"op":"park_wall","product":"futures","symbol":"SOLUSDT","side":"buy","price":"100","qty":"1"})",
       R"({"error":"`side` must be \"bid\" or \"ask\""})"},
      {R"({"op":"park_wall","product":"futures","symbol":"DOGEUSDT","side":"bid","price":"1","qty":"1"})",
       R"({"error":"`DOGEUSDT` has no synthetic market"})"},
      {R"({"op":"pull_wall","product":"futures","symbol":"SOLUSDT","side":"ask","price":"140.00"})",
       R"({"error":"no wall rests at that price"})"},
      {R"({"op":"start_run","product":"futures","symbol":"SOLUSDT","side":"sell","qty":"3","every_ms":500})",
       R"({"ok":null})"},
      {R"({"op":"start_run","product":"futures","symbol":"SOLUSDT","side":"buy","qty":"3","every_ms":50})",
       R"({"error":"a run prints at most once a step of 100 ms"})"},
      {R"({"op":"stop_run","product":"futures","symbol":"SOLUSDT"})", R"({"ok":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(apply_control(testbed_, c.request), c.reply) << c.request;
  run(2);  // the step after the one already formed
  const auto qty_at = [&](Product p, const char* side, const char* price) -> double {
    const auto levels = book(p).at(side).as_array();
    for (const auto& level : levels) {
      const auto& row = level.as_array();
      if (row[0].as_string() == price) return std::stod(std::string(row[1].as_string()));
    }
    return 0;
  };
  EXPECT_GE(qty_at(Product::futures, "bids", "140.00"), 9000);
  EXPECT_GE(qty_at(Product::spot, "asks", "160.00"), 9000);
  EXPECT_EQ(
      apply_control(
          testbed_,
          R"({"op":"pull_wall","product":"futures","symbol":"SOLUSDT","side":"bid","price":"140.00"})"),
      R"({"ok":null})");
  run(2);
  EXPECT_LT(qty_at(Product::futures, "bids", "140.00"), 9000);
}

TEST_F(SyntheticTest, OneMinuteKlinesSumTheTradesOfTheirMinute) {
  add();
  auto socket =
      open_ws(origin(Product::futures, true) + "/stream?streams=solusdt@trade/solusdt@depth@100ms");
  ASSERT_TRUE(socket);
  ASSERT_TRUE(
      wait_for([&] { return testbed_.binance().streams(Product::futures).open_sockets() == 1; }));
  run(3 * 600);  // three minutes of trading from the start minute on

  struct Minute {
    double volume = 0, buy = 0, high = 0, low = 1e18;
    std::string close;
    std::int64_t trades = 0;
  };
  std::map<std::int64_t, Minute> minutes;
  const auto u = book(Product::futures).at("lastUpdateId").to_number<std::uint64_t>();
  for (const auto& t : frames_until(*socket, u)) {
    if (t.at("e") != "trade") continue;
    auto& m = minutes[t.at("T").as_int64() / 60'000 * 60'000];
    const double price = std::stod(std::string(t.at("p").as_string()));
    const double qty = std::stod(std::string(t.at("q").as_string()));
    m.volume += qty;
    if (!t.at("m").as_bool()) m.buy += qty;
    m.high = std::max(m.high, price);
    m.low = std::min(m.low, price);
    m.close = t.at("p").as_string();
    ++m.trades;
  }
  // The last step's prints follow its depth event: its minute is not complete here.
  minutes.erase(clock_.wall_ms() / 60'000 * 60'000);
  ASSERT_GE(minutes.size(), 3u);
  const auto rows = expect_json(
      send("GET", Product::futures, "/fapi/v1/klines?symbol=SOLUSDT&interval=1m&limit=6"));
  int checked = 0;
  for (const auto& row : rows.as_array()) {
    const auto& r = row.as_array();
    auto it = minutes.find(r[0].as_int64());
    if (it == minutes.end()) continue;
    const auto& m = it->second;
    EXPECT_DOUBLE_EQ(std::stod(std::string(r[2].as_string())), m.high);
    EXPECT_DOUBLE_EQ(std::stod(std::string(r[3].as_string())), m.low);
    EXPECT_EQ(r[4].as_string(), m.close);
    EXPECT_NEAR(std::stod(std::string(r[5].as_string())), m.volume, 1e-6);
    EXPECT_EQ(r[8].as_int64(), m.trades);
    EXPECT_NEAR(std::stod(std::string(r[9].as_string())), m.buy, 1e-6);
    ++checked;
  }
  EXPECT_EQ(checked, static_cast<int>(minutes.size()));
  // The bars before the start come from the seeded history.
  EXPECT_LT(rows.as_array().front().as_array()[0].as_int64(), minutes.begin()->first);
}

TEST_F(SyntheticTest, TheDayTickerSumsTheLastDayOfTheMarketAndAQuietSymbolStandsAtItsMark) {
  add();
  auto socket = open_ws(origin(Product::futures, true) + "/stream?streams=solusdt@trade");
  ASSERT_TRUE(socket);
  ASSERT_TRUE(
      wait_for([&] { return testbed_.binance().streams(Product::futures).open_sockets() == 1; }));
  run(2 * 600);
  json::object last_trade;
  while (auto frame = next_frame(*socket, 200ms))
    last_trade = json::parse(*frame).at("data").as_object();
  ASSERT_FALSE(last_trade.empty());

  const auto all = expect_json(send("GET", Product::futures, "/fapi/v1/ticker/24hr"));
  const auto one =
      expect_json(send("GET", Product::futures, "/fapi/v1/ticker/24hr?symbol=SOLUSDT")).as_object();
  const auto listed =
      std::find_if(all.as_array().begin(), all.as_array().end(),
                   [](const json::value& r) { return r.at("symbol") == "SOLUSDT"; });
  ASSERT_NE(listed, all.as_array().end());
  EXPECT_EQ(listed->as_object(), one);

  // The same day as the one-minute klines from the ticker's open: seeded history, then trades.
  const auto open_ms = one.at("openTime").as_int64();
  EXPECT_EQ(open_ms % 60'000, 0);
  EXPECT_LE(clock_.wall_ms() - open_ms, 86'400'000 + 60'000);
  EXPECT_EQ(one.at("closeTime").as_int64(), clock_.wall_ms());
  const auto rows =
      expect_json(send("GET", Product::futures,
                       "/fapi/v1/klines?symbol=SOLUSDT&interval=1m&limit=1500&startTime=" +
                           std::to_string(open_ms)));
  const auto number = [](const json::value& v) { return std::stod(std::string(v.as_string())); };
  double high = 0, low = 1e18, volume = 0, quote = 0;
  std::int64_t count = 0;
  for (const auto& row : rows.as_array()) {
    const auto& r = row.as_array();
    high = std::max(high, number(r[2]));
    low = std::min(low, number(r[3]));
    volume += number(r[5]);
    quote += number(r[7]);
    count += r[8].as_int64();
  }
  const auto& first = rows.as_array().front().as_array();
  EXPECT_EQ(first[0].as_int64(), open_ms);
  EXPECT_EQ(one.at("openPrice"), first[1]);
  EXPECT_EQ(one.at("lastPrice"), rows.as_array().back().as_array()[4]);
  EXPECT_EQ(one.at("lastPrice"), last_trade.at("p"));
  EXPECT_EQ(one.at("lastQty"), last_trade.at("q"));
  EXPECT_EQ(one.at("lastId"), last_trade.at("t"));
  EXPECT_EQ(one.at("firstId").as_int64(), 1);
  EXPECT_DOUBLE_EQ(number(one.at("highPrice")), high);
  EXPECT_DOUBLE_EQ(number(one.at("lowPrice")), low);
  EXPECT_NEAR(number(one.at("volume")), volume, volume * 1e-12);
  EXPECT_NEAR(number(one.at("quoteVolume")), quote, quote * 1e-12);
  EXPECT_GT(quote, 0);
  EXPECT_EQ(one.at("count").as_int64(), count);
  const double open = number(one.at("openPrice")), last = number(one.at("lastPrice"));
  EXPECT_NEAR(number(one.at("priceChange")), last - open, 1e-9);
  EXPECT_NEAR(number(one.at("priceChangePercent")), (last - open) / open * 100, 0.001);
  EXPECT_NEAR(number(one.at("weightedAvgPrice")), quote / volume, 0.01);

  // BTCUSDT has no synthetic market: no trades, every price at its mark.
  const auto quiet =
      expect_json(send("GET", Product::futures, "/fapi/v1/ticker/24hr?symbol=BTCUSDT")).as_object();
  for (const char* field :
       {"openPrice", "highPrice", "lowPrice", "lastPrice", "weightedAvgPrice"}) {
    EXPECT_EQ(number(quiet.at(field)), 30000) << field;
  }
  EXPECT_EQ(number(quiet.at("quoteVolume")), 0);
  EXPECT_EQ(quiet.at("count").as_int64(), 0);
  EXPECT_EQ(quiet.at("lastId").as_int64(), -1);
}

TEST_F(SyntheticTest, TheSameSeedGivesTheSameFramesAndAnotherSeedOthers) {
  // Each run on a testbed of its own from the same instant.
  const auto frames_of = [this](std::uint64_t seed) {
    ManualClock clock{kStart};
    Testbed testbed{runtime_.context(), clock};
    SyntheticOptions options;
    options.seed = seed;
    testbed.binance().add_synthetic(Product::futures, kSolFutures, dec("150"), options);
    EXPECT_TRUE(testbed.start().ok());
    auto socket = open_ws(testbed.binance().origin(Product::futures, true) +
                          "/stream?streams=solusdt@depth@100ms/solusdt@trade/solusdt@bookTicker");
    EXPECT_TRUE(socket);
    std::vector<std::string> frames;
    if (!socket) return frames;
    EXPECT_TRUE(
        wait_for([&] { return testbed.binance().streams(Product::futures).open_sockets() == 1; }));
    for (int i = 0; i < 200; ++i) clock.advance(100ms);
    const auto& synthetic = testbed.binance().synthetic(Product::futures);
    EXPECT_TRUE(
        wait_for([&] { return synthetic.book("SOLUSDT")->at("E").as_int64() == clock.wall_ms(); }));
    const auto u = synthetic.book("SOLUSDT")->at("lastUpdateId").to_number<std::uint64_t>();
    for (const auto& frame : frames_until(*socket, u)) frames.push_back(json::serialize(frame));
    return frames;
  };
  const auto first = frames_of(42);
  ASSERT_GT(first.size(), 200u);
  EXPECT_EQ(frames_of(42), first);
  EXPECT_NE(frames_of(43), first);
}

TEST_F(SyntheticTest, ARestingOrderFillsWhenTheMarketTradesThroughItAndTheAccountStreamSaysSo) {
  add();
  run(10);
  const auto key =
      expect_json(send("POST", Product::futures, "/fapi/v1/listenKey", {{"X-MBX-APIKEY", kKey}}));
  auto socket = open_ws(origin(Product::futures, true) + "/ws/" +
                        std::string(key.at("listenKey").as_string()));
  ASSERT_TRUE(socket);
  ASSERT_TRUE(wait_for([&] { return testbed_.binance().user_sockets(kKey) == 1; }));
  expect_json(send_signed("POST", Product::futures, "/fapi/v1/order",
                          "symbol=SOLUSDT&side=BUY&type=LIMIT&timeInForce=GTC&quantity=2"
                          "&price=140&newClientOrderId=dip"));
  EXPECT_EQ(next_event(*socket, "ORDER_TRADE_UPDATE").at("o").at("x"), "NEW");

  const auto moved = json::parse(apply_control(
      testbed_, R"({"op":"move_market","product":"futures","symbol":"SOLUSDT","price":"138"})"));
  ASSERT_TRUE(moved.as_object().contains("ok")) << moved;
  run(600);
  const auto filled = next_event(*socket, "ORDER_TRADE_UPDATE").at("o").as_object();
  EXPECT_EQ(filled.at("c"), "dip");
  EXPECT_EQ(filled.at("X"), "FILLED");
  EXPECT_LE(std::stod(std::string(filled.at("L").as_string())), 140.0);
  const auto position = testbed_.binance().market(Product::futures).account(kKey)->positions;
  EXPECT_EQ(position.at("SOLUSDT").amount, dec("2"));
}

TEST_F(SyntheticTest, ACoinOfOneVenueTradesAndStreamsThereAlone) {
  // A runtime of its own, ended before the clock: the venues' market drivers read the clock
  // until their runtime stops.
  ManualClock clock{kStart};
  Runtime runtime(2);
  TestbedOptions options;
  options.synthetic = {"OKBUSDT", "MNTUSDT", "BGBUSDT"};
  Testbed testbed{runtime.context(), clock, options};
  ASSERT_TRUE(testbed.start().ok());
  struct Case {
    FeedVenue venue;
    const char* instrument;  // as the venue names it
  };
  const Case cases[] = {
      {FeedVenue::okx, "OKB-USDT-SWAP"},
      {FeedVenue::bybit, "MNTUSDT"},
      {FeedVenue::bitget, "BGBUSDT"},
  };
  const auto lists = [&testbed](FeedVenue v, const std::string& instrument) {
    auto& stand_in = v == FeedVenue::okx     ? testbed.okx().market()
                     : v == FeedVenue::bybit ? testbed.bybit().market()
                                             : testbed.bitget().market();
    return stand_in.instrument(instrument).has_value();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.instrument);
    for (const auto v : {FeedVenue::okx, FeedVenue::bybit, FeedVenue::bitget}) {
      EXPECT_EQ(testbed.public_feed(v).book(c.instrument, 5).has_value(), v == c.venue);
      EXPECT_EQ(lists(v, c.instrument), v == c.venue);
    }
  }
  for (const char* symbol : {"OKBUSDT", "MNTUSDT", "BGBUSDT"}) {
    EXPECT_FALSE(testbed.binance().market(Product::futures).instrument(symbol)) << symbol;
    EXPECT_FALSE(testbed.binance().market(Product::spot).instrument(symbol)) << symbol;
  }
}

TEST_F(SyntheticTest, EachVenuesMarkFollowsItsOwnMarketWhichMoveMarketSteers) {
  ManualClock clock{kStart};
  Runtime runtime(2);
  TestbedOptions options;
  options.synthetic = {"OKBUSDT", "MNTUSDT", "BGBUSDT"};
  Testbed testbed{runtime.context(), clock, options};
  ASSERT_TRUE(testbed.start().ok());
  struct Case {
    const char* product;
    const char* instrument;  // as the venue names it
    Market& matching;
    double to;  // a tenth below the first price
  };
  const Case cases[] = {
      {"okx", "OKB-USDT-SWAP", testbed.okx().market(), 45},
      {"bybit", "MNTUSDT", testbed.bybit().market(), 0.9},
      {"bitget", "BGBUSDT", testbed.bitget().market(), 4.5},
  };
  for (const auto& c : cases) {
    const auto moved = json::parse(apply_control(
        testbed, fmt::format(R"({{"op":"move_market","product":"{}","symbol":"{}","price":"{}"}})",
                             c.product, c.instrument, c.to)));
    ASSERT_TRUE(moved.as_object().contains("ok")) << moved;
  }
  // Orders at the venue fill at the prices its book shows: its mark is its market's last print.
  const auto near = [](const Market& m, const std::string& instrument, double to) {
    const auto mark = m.mark(instrument);
    return mark && std::abs(std::stod(format_trimmed(*mark)) / to - 1) < 0.01;
  };
  // Each venue's mark reaches its target within five minutes of the market's time.
  bool reached[3] = {};
  for (int step = 0; step < 60 && !std::ranges::all_of(reached, std::identity{}); ++step) {
    clock.advance(5s);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const auto& c = cases[i];
      reached[i] =
          reached[i] || wait_for([&] { return near(c.matching, c.instrument, c.to); }, 100ms);
    }
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_TRUE(reached[i]) << cases[i].instrument;
  }
}

// A wall parked through the control on OKX, Bybit or Bitget rests in that venue's book a step
// later, in the venue's own size unit (contracts of 0.1 OKB on OKX), within the 50 levels of
// Bybit's book; bad requests say why.
TEST_F(SyntheticTest, ControlParksWallsOnEachVenuesMarket) {
  ManualClock clock{kStart};
  Runtime runtime(2);
  TestbedOptions options;
  options.synthetic = {"OKBUSDT", "MNTUSDT", "BGBUSDT"};
  Testbed testbed{runtime.context(), clock, options};
  ASSERT_TRUE(testbed.start().ok());
  struct Case {
    FeedVenue venue;
    const char* product;
    const char* instrument;  // as the venue names it
    double tick;
    int places;
    const char* qty;  // base units
    double shown;     // at least this much rests there, in the venue's unit
  };
  const Case cases[] = {
      {FeedVenue::okx, "okx", "OKB-USDT-SWAP", 0.001, 3, "2000", 20'000},
      {FeedVenue::bybit, "bybit", "MNTUSDT", 0.0001, 4, "500000", 500'000},
      {FeedVenue::bitget, "bitget", "BGBUSDT", 0.001, 3, "100000", 100'000},
  };
  // Each wall 20 ticks under the venue's best bid.
  std::vector<double> prices;
  for (const auto& c : cases) {
    const auto top = testbed.public_feed(c.venue).book(c.instrument, 1);
    ASSERT_TRUE(top && !top->bids.empty()) << c.instrument;
    prices.push_back(std::stod(top->bids.front().first) - 20 * c.tick);
    EXPECT_EQ(apply_control(testbed,
                            fmt::format(R"({{"op":"park_wall","product":"{}","symbol":"{}",)"
                                        R"("side":"bid","price":"{:.{}f}","qty":"{}"}})",
                                        c.product, c.instrument, prices.back(), c.places, c.qty)),
              R"({"ok":null})")
        << c.instrument;
  }
  const auto rests = [&](const Case& c, double price) {
    const auto book = testbed.public_feed(c.venue).book(c.instrument, 50);
    if (!book) return false;
    for (const auto& [p, q] : book->bids) {
      if (std::abs(std::stod(p) - price) < c.tick / 2) return std::stod(q) >= c.shown;
    }
    return false;
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].instrument);
    bool rested = false;
    for (int step = 0; step < 20 && !rested; ++step) {
      clock.advance(100ms);
      rested = wait_for([&] { return rests(cases[i], prices[i]); }, 100ms);
    }
    EXPECT_TRUE(rested);
  }

  const std::pair<const char*, const char*> refused[] = {
      {R"({"op":"park_wall","product":"okx","symbol":"OKB-USDT-SWAP","side":"bid","price":"45.0005","qty":"2000"})",
       R"({"error":"the price must be a whole tick"})"},
      {R"({"op":"park_wall","product":"okx","symbol":"OKB-USDT-SWAP","side":"bid","price":"45.000","qty":"0.001"})",
       R"({"error":"the quantity must be whole steps"})"},
      {R"({"op":"park_wall","product":"bybit","symbol":"MNTUSDT","side":"ask","price":"0.9000","qty":"1"})",
       R"({"error":"a wall rests on its own side of the touch"})"},
      {R"({"op":"park_wall","product":"okx","symbol":"OKBUSDT","side":"bid","price":"45","qty":"1"})",
       R"({"error":"`OKBUSDT` has no synthetic market"})"},
  };
  for (const auto& [request, reply] : refused) {
    EXPECT_EQ(apply_control(testbed, request), reply) << request;
  }
}

}  // namespace
}  // namespace ht::testbed
