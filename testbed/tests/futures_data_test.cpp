// The Binance USD-M statistics and funding history routes of the stand-in, as the venue documents
// them, drawn from the same candles its klines route serves: open interest valued at the close of
// the bar that ends at each point, the top traders' long/short shares, and funding settled every
// eight hours at the close of the eight-hour bar.

#include <set>

#include "stand_in_fixture.h"

namespace ht::testbed {
namespace {

constexpr std::int64_t kFiveMinutes = 300'000;
constexpr std::int64_t kEightHours = 8 * 3'600'000;
const Instrument kFuturesSol{"SOLUSDT", "SOL", "USDT", dec("0.01"), dec("1"), dec("1"), 0};

double num(const json::value& v) { return std::stod(std::string(v.as_string())); }

class FuturesDataTest : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    binance::SyntheticOptions options;
    options.seed = 3;
    testbed_.binance().add_synthetic(Product::futures, kFuturesSol, dec("150"), options);
    clock_.advance(100ms);
    const auto now = clock_.wall_ms();
    ASSERT_TRUE(wait_for([&] {
      const auto book = testbed_.binance().synthetic(Product::futures).book("SOLUSDT");
      return book && book->at("E").as_int64() == now;
    }));
  }

  json::array rows(const std::string& target) {
    const auto doc = expect_json(send("GET", Product::futures, target));
    return doc.is_array() ? doc.as_array() : json::array{};
  }

  // The close of the bar of `interval` opening at `open_ms`, from the klines route.
  double close_of(const std::string& symbol, const std::string& interval, std::int64_t open_ms) {
    const auto bars = rows("/fapi/v1/klines?symbol=" + symbol + "&interval=" + interval +
                           "&endTime=" + std::to_string(open_ms) + "&limit=1");
    EXPECT_EQ(bars.size(), 1u);
    if (bars.empty() || bars[0].at(0).as_int64() != open_ms) return 0;
    return num(bars[0].at(4));
  }
};

TEST_F(FuturesDataTest, OpenInterestIsOnThePeriodGridAndValuedAtTheCloseOfItsBar) {
  const auto now = clock_.wall_ms();
  for (const char* symbol : {"SOLUSDT", "BTCUSDT"}) {  // a synthetic market and a flat one
    const auto points = rows(std::string("/futures/data/openInterestHist?symbol=") + symbol +
                             "&period=5m&limit=12");
    ASSERT_EQ(points.size(), 12u) << symbol;
    EXPECT_LE(points.back().at("timestamp").as_int64(), now);
    EXPECT_GT(points.back().at("timestamp").as_int64(), now - kFiveMinutes);
    for (std::size_t i = 0; i < points.size(); ++i) {
      const auto& p = points[i].as_object();
      const auto t = p.at("timestamp").as_int64();
      EXPECT_EQ(p.at("symbol"), symbol);
      EXPECT_EQ(t % kFiveMinutes, 0);
      if (i > 0) {
        EXPECT_EQ(t - points[i - 1].at("timestamp").as_int64(), kFiveMinutes);
      }
      const double contracts = num(p.at("sumOpenInterest"));
      EXPECT_GT(contracts, 0);
      EXPECT_NEAR(num(p.at("sumOpenInterestValue")) / contracts,
                  close_of(symbol, "5m", t - kFiveMinutes), 1e-6)
          << symbol << " " << t;
    }
  }
  // The documented default of 30 points, a start giving the oldest from it, and the last 30 days
  // only.
  EXPECT_EQ(rows("/futures/data/openInterestHist?symbol=SOLUSDT&period=1h").size(), 30u);
  const auto from = now - 3 * 3'600'000 - 1;
  const auto since = rows("/futures/data/openInterestHist?symbol=SOLUSDT&period=1h&startTime=" +
                          std::to_string(from));
  ASSERT_EQ(since.size(), 3u);
  EXPECT_GE(since.front().at("timestamp").as_int64(), from);
  const auto daily = rows("/futures/data/openInterestHist?symbol=SOLUSDT&period=1d&limit=500");
  EXPECT_LE(daily.size(), 31u);
  EXPECT_GE(daily.front().at("timestamp").as_int64(), now - 30LL * 86'400'000);
}

TEST_F(FuturesDataTest, APastOpenInterestPointStaysPutWhileTheMarketMoves) {
  const auto end = std::to_string(clock_.wall_ms());
  const auto target =
      "/futures/data/openInterestHist?symbol=SOLUSDT&period=5m&limit=6&endTime=" + end;
  const auto mark = [&] {
    return num(expect_json(send("GET", Product::futures, "/fapi/v1/premiumIndex?symbol=SOLUSDT"))
                   .at("markPrice"));
  };
  const auto before = rows(target);
  const auto mark_before = mark();
  for (int i = 0; i < 30; ++i) clock_.advance(1s);
  const auto now = clock_.wall_ms();
  ASSERT_TRUE(wait_for([&] {
    const auto book = testbed_.binance().synthetic(Product::futures).book("SOLUSDT");
    return book && book->at("E").as_int64() == now;
  }));
  ASSERT_NE(mark(), mark_before);
  EXPECT_EQ(rows(target), before);
}

TEST_F(FuturesDataTest, TopTradersLongAndShortSharesMakeTheirRatio) {
  const auto points =
      rows("/futures/data/topLongShortPositionRatio?symbol=SOLUSDT&period=15m&limit=20");
  ASSERT_EQ(points.size(), 20u);
  for (const auto& p : points) {
    const double long_share = num(p.at("longAccount"));
    const double short_share = num(p.at("shortAccount"));
    EXPECT_NEAR(long_share + short_share, 1, 1e-4);
    EXPECT_NEAR(num(p.at("longShortRatio")), long_share / short_share, 1e-3);
    EXPECT_EQ(p.at("timestamp").as_int64() % 900'000, 0);
  }
}

TEST_F(FuturesDataTest, FundingSettlesEveryEightHoursAtTheCloseOfTheBar) {
  const auto settled = rows("/fapi/v1/fundingRate?symbol=SOLUSDT&limit=3");
  ASSERT_EQ(settled.size(), 3u);
  for (std::size_t i = 0; i < settled.size(); ++i) {
    const auto t = settled[i].at("fundingTime").as_int64();
    EXPECT_EQ(t % kEightHours, 0);
    EXPECT_LE(t, clock_.wall_ms());
    if (i > 0) {
      EXPECT_EQ(t - settled[i - 1].at("fundingTime").as_int64(), kEightHours);
    }
    const double rate = num(settled[i].at("fundingRate"));
    EXPECT_LE(std::abs(rate), 0.0075);
    EXPECT_DOUBLE_EQ(num(settled[i].at("markPrice")), close_of("SOLUSDT", "8h", t - kEightHours));
  }
  EXPECT_EQ(rows("/fapi/v1/fundingRate?symbol=SOLUSDT").size(), 100u);  // the documented default
  // Without a symbol, every symbol's settlements, oldest first.
  const auto all = rows("/fapi/v1/fundingRate?limit=9");
  ASSERT_EQ(all.size(), 9u);
  std::set<std::string> symbols;
  for (std::size_t i = 0; i < all.size(); ++i) {
    symbols.insert(std::string(all[i].at("symbol").as_string()));
    if (i > 0) {
      EXPECT_GE(all[i].at("fundingTime").as_int64(), all[i - 1].at("fundingTime").as_int64());
    }
  }
  EXPECT_EQ(symbols.size(), 3u);
}

TEST_F(FuturesDataTest, WhatTheVenueRefusesIsRefusedWithItsCodes) {
  const std::pair<const char*, std::int64_t> refused[] = {
      {"/futures/data/openInterestHist?symbol=SOLUSDT&period=1m", -1130},
      {"/futures/data/openInterestHist?symbol=SOLUSDT&period=5m&limit=501", -1130},
      {"/futures/data/openInterestHist?symbol=SOLUSDT&period=5m&limit=0", -1130},
      {"/futures/data/openInterestHist?period=5m", -1102},
      {"/futures/data/openInterestHist?symbol=SOLUSDT", -1102},
      {"/futures/data/openInterestHist?symbol=NOPEUSDT&period=5m", -1121},
      {"/futures/data/topLongShortPositionRatio?symbol=SOLUSDT&period=3m", -1130},
      {"/fapi/v1/fundingRate?symbol=SOLUSDT&limit=1001", -1130},
      {"/fapi/v1/fundingRate?symbol=NOPEUSDT", -1121},
  };
  for (const auto& [target, code] : refused) {
    EXPECT_EQ(binance_error(send("GET", Product::futures, target)),
              (std::pair<int, std::int64_t>{400, code}))
        << target;
  }
}

}  // namespace
}  // namespace ht::testbed
