// The scanner's judgements on fixed inputs: which levels are walls and how they are measured,
// lifetimes that restart after a break, one impulse per move, the ladder's repeating-size rule,
// and the symbols it passes on.

#include "service/market/market_scan.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ht::service {
namespace {

// A book around 100 with levels of 1,000 quote every 0.1 on each side, out to 6 %.
LocalBook even_book() {
  LocalBook book;
  for (int i = 0; i < 60; ++i) {
    book.bids.set_level(99.9 - i * 0.1, 1000 / (99.9 - i * 0.1));
    book.asks.set_level(100.1 + i * 0.1, 1000 / (100.1 + i * 0.1));
  }
  return book;
}

TEST(MarketScan, AWallIsABigUnusualLevelNearTheMidMeasuredFromIt) {
  auto book = even_book();
  book.bids.set_level(98, 1'000);     // 98,000 at -2 %: a wall
  book.asks.set_level(105.5, 2'000);  // 211,000 at +5.5 %: outside the window
  book.asks.set_level(100.5, 400);    // 40,200: unusual but under the size floor
  const auto walls = find_walls("SOLUSDT", book);
  ASSERT_EQ(walls.size(), 1u);
  const auto& w = walls[0];
  EXPECT_EQ(w.symbol, "SOLUSDT");
  EXPECT_TRUE(w.bid);
  EXPECT_DOUBLE_EQ(w.price, 98);
  EXPECT_DOUBLE_EQ(w.value_usd, 98'000);
  EXPECT_DOUBLE_EQ(w.mid_price, 100);
  EXPECT_NEAR(w.distance_pct, -2, 1e-9);
  EXPECT_GT(w.zscore, 5);
  EXPECT_NEAR(w.intensity, 98, 1e-6);  // against the median level of 1,000
  EXPECT_EQ(w.lifetime_sec, 0);

  // The same wall, its threshold set exactly at its z-score, still counts; a one-sided or
  // level book has none.
  EXPECT_EQ(find_walls("SOLUSDT", book, {5, 50'000, w.zscore}).size(), 1u);
  EXPECT_TRUE(find_walls("SOLUSDT", even_book()).empty());
  LocalBook one_sided;
  one_sided.bids.set_level(98, 1'000);
  EXPECT_TRUE(find_walls("SOLUSDT", one_sided).empty());
}

TEST(MarketScan, ALifetimeRunsWhileTheWallStaysAndRestartsAfterABreak) {
  WallLifetimes lifetimes;
  auto scan = [&](std::int64_t at, bool present) {
    std::vector<Wall> walls;
    if (present) walls.push_back(Wall{"SOLUSDT", true, 98});
    lifetimes.stamp(walls, at);
    return walls.empty() ? -1.0 : walls[0].lifetime_sec;
  };
  EXPECT_EQ(scan(10'000, true), 0);
  EXPECT_EQ(scan(12'500, true), 2.5);
  EXPECT_EQ(scan(13'000, false), -1);
  EXPECT_EQ(scan(13'500, true), 0);
}

TEST(MarketScan, OneMoveGivesOneImpulse) {
  ImpulseDetector impulses(2, 60'000);
  EXPECT_FALSE(impulses.sample("SOLUSDT", 100, 0));
  EXPECT_FALSE(impulses.sample("SOLUSDT", 101.9, 20'000));
  const auto move = impulses.sample("SOLUSDT", 102.5, 30'000);
  ASSERT_TRUE(move);
  EXPECT_NEAR(move->change_pct, 2.5, 1e-9);
  EXPECT_EQ(move->time_ms, 30'000);
  // The move runs on within the window: nothing more.
  EXPECT_FALSE(impulses.sample("SOLUSDT", 105, 50'000));
  // A later move of its own counts again; so does a fall; an old base no longer does.
  EXPECT_FALSE(impulses.sample("SOLUSDT", 105, 95'000));
  const auto fall = impulses.sample("SOLUSDT", 102.8, 100'000);
  ASSERT_TRUE(fall);
  EXPECT_LT(fall->change_pct, -2);
  EXPECT_FALSE(impulses.sample("ETHUSDT", 100, 0));
  EXPECT_FALSE(impulses.sample("ETHUSDT", 103, 61'000));
  EXPECT_FALSE(impulses.sample("ETHUSDT", NAN, 62'000));
}

TEST(MarketScan, RepeatingSizePrintsOnASteadyCadenceAreARun) {
  struct Case {
    const char* name;
    double size_step;  // each print's size grows by this share
    std::int64_t gap_ms;
    int prints;
    std::int64_t silent_ms;  // after the last print
    bool run;
  };
  const Case cases[] = {
      {"steady", 0, 500, 8, 0, true},
      {"four prints", 0, 500, 4, 0, false},
      {"sizes vary", 0.1, 500, 8, 0, false},
      {"too fast", 0, 200, 8, 0, false},
      {"too slow", 0, 10'000, 5, 0, false},
      {"silent four gaps", 0, 500, 8, 2'001, false},
      {"silent under four gaps", 0, 500, 8, 2'000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BotDetector bots;
    std::int64_t t = 1'000'000;
    for (int i = 0; i < c.prints; ++i) {
      bots.print("SOLUSDT", 3'000 * std::pow(1 + c.size_step, i), true, t);
      bots.print("SOLUSDT", 50 + i * 37, false, t + 7);  // ordinary prints beside it
      t += c.gap_ms;
    }
    const auto last = t - c.gap_ms;
    const auto runs = bots.runs(last + c.silent_ms);
    ASSERT_EQ(runs.size(), c.run ? 1u : 0u);
    if (!c.run) continue;
    EXPECT_EQ(runs[0].symbol, "SOLUSDT");
    EXPECT_TRUE(runs[0].buys);
    EXPECT_EQ(runs[0].count, c.prints);
    EXPECT_EQ(runs[0].usd, 3'000);
    EXPECT_EQ(runs[0].gap_ms, c.gap_ms);
    EXPECT_EQ(runs[0].first_seen, 1'000'000);
    EXPECT_EQ(runs[0].last_seen, last);
  }
}

TEST(MarketScan, SymbolsPassedOnAreTwoToTwentyCapitalsOrDigits) {
  for (const char* good : {"BTCUSDT", "1000PEPEUSDT", "AB", "ABCDEFGHIJKLMNOPQRST"}) {
    EXPECT_TRUE(scanner_symbol(good)) << good;
  }
  for (const char* bad : {"", "A", "btcusdt", "BTC-USDT", "BTC USDT", "ABCDEFGHIJKLMNOPQRSTU"}) {
    EXPECT_FALSE(scanner_symbol(bad)) << bad;
  }
}

}  // namespace
}  // namespace ht::service
