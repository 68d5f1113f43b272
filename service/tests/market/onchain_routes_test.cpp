// The on-chain screens' routes over real HTTP against the stand-in venues: every figure traced
// back to what the venues publish (taker flow from Binance's candles, open interest and the top
// traders' ratio from its futures data, volume from each venue's own candles), the providers the
// service does not reach answered in their unavailable forms, and the refusals.

#include <map>
#include <set>
#include <tuple>

#include "service_on_stand_ins.h"
#include "test_values.h"

namespace ht::service {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// Added to a bar's open time to get its close, the moment at which open interest is looked up.
constexpr std::int64_t kHourMs = 3'600'000;

// Binance sends prices and volumes as JSON strings but times as numbers, so both forms are read
// here. A value that is neither, or a string that does not start with a number, throws and ends
// the test.
double num(const json::value& v) {
  return v.is_string() ? std::stod(std::string(v.as_string())) : v.to_number<double>();
}

// The helpers keep two sides apart: get_json asks the service, while closed_hours reads the venue
// directly, and the tests recompute the expected figures from the venue's rows.
class OnchainRoutesTest : public ServiceOnStandIns {
 protected:
  OnchainRoutesTest() : ServiceOnStandIns(synthetic_btc()) {}

  json::object get_json(const std::string& target) {
    const auto r = send("GET", target, "");
    // An ASSERT cannot be used in a function that returns a value, so a wrong status is recorded
    // and the helper goes on.
    EXPECT_EQ(r.status, 200) << target << " -> " << r.body;
    boost::system::error_code ec;
    const auto body = json::parse(r.body, ec);
    // A body that is no JSON object becomes an empty one; the caller's first at() then throws on
    // the missing key, which fails that test without crashing the run.
    return !ec && body.is_object() ? body.as_object() : json::object{};
  }

  // Binance's closed hourly bars of the symbol, oldest first.
  json::array closed_hours(const std::string& symbol, int limit) {
    // One bar more than asked is fetched because the newest is dropped below: a limit of 24
    // requests 25 rows and returns 24.
    auto rows = venue_json(endpoint::binance_futures_rest,
                           "/fapi/v1/klines?symbol=" + symbol +
                               "&interval=1h&limit=" + std::to_string(limit + 1))
                    .as_array();
    rows.pop_back();  // still forming
    return rows;
  }

  // Field 7 of a kline is the total quote volume and field 10 the part bought by takers. Sells are
  // the total less the buys, so buys minus sells is twice the buys minus the total: 60 bought of
  // 100 gives 60 - 40 = 20.
  static double net_flow(const json::value& row) { return 2 * num(row.at(10)) - num(row.at(7)); }

  // The providers the service does not reach, in their unavailable forms.
  static void expect_no_provider_data(const json::object& body) {
    // The keys must be present even without data, since at() throws on a missing one: an empty
    // list for whales, null for the two others.
    EXPECT_EQ(body.at("whales"), json::array{});
    EXPECT_TRUE(body.at("whaleAgg").is_null());
    EXPECT_TRUE(body.at("supply").is_null());
  }
};

// The service's answer and the venue's rows are read one after the other and matched by index,
// which holds as long as no hour closes in between.
TEST_F(OnchainRoutesTest, TheCoinSeriesIsBinancesTakerFlowBesideItsOpenInterest) {
  const auto coin = get_json("/onchain/coin/BTCUSDT?period=1h&limit=24");
  expect_no_provider_data(coin);
  ASSERT_TRUE(coin.at("series").is_object()) << json::serialize(coin);
  const auto& series = coin.at("series").as_object();
  const auto& ts = series.at("ts").as_array();
  // The three arrays must have equal length, as the loop below uses one index for all of them and
  // for the venue's bars.
  ASSERT_EQ(ts.size(), 24u);
  ASSERT_EQ(series.at("netflowUsd").as_array().size(), ts.size());
  ASSERT_EQ(series.at("oiUsd").as_array().size(), ts.size());

  const auto bars = closed_hours("BTCUSDT", 24);
  // 30 points are asked for 24 bars, which leaves room for the point at the close of the newest
  // closed bar as well as the older ones.
  const auto oi = venue_json(endpoint::binance_futures_rest,
                             "/futures/data/openInterestHist?symbol=BTCUSDT&period=1h&limit=30")
                      .as_array();
  for (std::size_t i = 0; i < ts.size(); ++i) {
    EXPECT_EQ(ts[i], bars[i].at(0)) << i;
    EXPECT_NEAR(series.at("netflowUsd").at(i).to_number<double>(), net_flow(bars[i]), 1e-6) << i;
    // The open interest of a bar is the point at its close.
    const auto close_ms = ts[i].as_int64() + kHourMs;
    // Matched by timestamp and not by index, because this list is longer than the series and
    // starts at another hour.
    const auto point = std::find_if(oi.begin(), oi.end(), [&](const json::value& p) {
      return p.at("timestamp").as_int64() == close_ms;
    });
    // Must stop the test here, since the iterator is dereferenced next.
    ASSERT_NE(point, oi.end()) << close_ms;
    EXPECT_DOUBLE_EQ(series.at("oiUsd").at(i).to_number<double>(),
                     num(point->at("sumOpenInterestValue")));
  }
  const auto& last = series.at("last").as_object();
  // Field 4 of a kline is its closing price.
  EXPECT_DOUBLE_EQ(last.at("price").to_number<double>(), num(bars.back().at(4)));
  EXPECT_NEAR(last.at("netflowUsd").to_number<double>(), net_flow(bars.back()), 1e-6);
  const auto ratio = venue_json(endpoint::binance_futures_rest,
                                "/futures/data/topLongShortPositionRatio?symbol=BTCUSDT&period=1h")
                         .as_array();
  EXPECT_DOUBLE_EQ(last.at("lsTop").to_number<double>(), num(ratio.back().at("longShortRatio")));

  // The score weighs only the inputs the service has, each within its bounds.
  const auto& score = coin.at("score").as_object();
  EXPECT_LE(std::abs(score.at("score").to_number<double>()), 100);
  std::set<std::string> keys;
  for (const auto& c : score.at("components").as_array()) {
    keys.insert(std::string(c.at("key").as_string()));
    EXPECT_LE(std::abs(c.at("value").to_number<double>()), c.at("max").to_number<double>());
  }
  // Comparing whole sets fails on a missing key as well as on an extra one, such as a component
  // for whales or supply.
  EXPECT_EQ(keys, (std::set<std::string>{"crowding", "flow", "oi"}));

  // Weekly bars read the daily open interest, as far back as the venue keeps it.
  const auto weekly = get_json("/onchain/coin/BTCUSDT?period=1w&limit=52");
  ASSERT_TRUE(weekly.at("series").is_object());
  // Far fewer than the 52 bars asked for: about a month of daily points spans some four weeks, and
  // the range allows for where the week boundaries fall.
  EXPECT_GE(weekly.at("series").at("ts").as_array().size(), 3u);
  EXPECT_LE(weekly.at("series").at("ts").as_array().size(), 5u);
}

TEST_F(OnchainRoutesTest, ThePanelsFlowAndVolumesAddUpTheVenuesCandles) {
  const auto panel = get_json("/onchain/coinpanel/BTCUSDT");
  expect_no_provider_data(panel);
  const auto bars = closed_hours("BTCUSDT", 48);
  double day = 0, day_before = 0, turnover = 0;
  // Bars run oldest first, so indexes 0 to 23 are the day before and 24 to 47 the latest day. The
  // conditional picks which sum is added to; turnover counts the latest day alone.
  for (std::size_t i = 0; i < 48; ++i) {
    (i < 24 ? day_before : day) += net_flow(bars[i]);
    if (i >= 24) turnover += num(bars[i].at(7));
  }
  const auto& flow = panel.at("moneyFlow").as_object();
  EXPECT_NEAR(flow.at("h1").at("value").to_number<double>(), net_flow(bars.back()), 1e-6);
  EXPECT_NEAR(flow.at("h24").at("value").to_number<double>(), day, 1e-6);
  // Dividing by the absolute value keeps the sign true to the direction when the earlier flow was
  // negative: from -50 to 25 is 75 / 50, or +150 %, where a plain division would give -150 %.
  EXPECT_NEAR(flow.at("h24").at("changePct").to_number<double>(),
              (day - day_before) / std::abs(day_before) * 100, 1e-6);
  ASSERT_TRUE(flow.at("d7").is_object());
  ASSERT_TRUE(flow.at("d30").is_object());

  const auto& volumes = panel.at("exchangeVolumes").as_object();
  EXPECT_EQ(volumes.at("available"), true);
  std::map<std::string, double> by_venue;
  double total = 0;
  for (const auto& e : volumes.at("exchanges").as_array()) {
    const double v = e.at("vol24h").at("value").to_number<double>();
    EXPECT_GT(v, 0) << json::serialize(e);
    by_venue[std::string(e.at("exchange").as_string())] = v;
    total += v;
  }
  // The map is keyed by name, so a venue listed twice would leave fewer than four entries here.
  EXPECT_EQ(by_venue.size(), 4u) << json::serialize(volumes);
  EXPECT_NEAR(by_venue["Binance"], turnover, 1e-6);
  // The tolerance is wider than for a single venue because large sums added in a different order
  // may differ in their last digits.
  EXPECT_NEAR(volumes.at("totals").at("vol24h").at("value").to_number<double>(), total, 1e-3);
}

TEST_F(OnchainRoutesTest, TheOverviewRanksTheListedSymbolsByDaysFlowAndOpenInterest) {
  const auto overview = get_json("/onchain/overview");
  EXPECT_EQ(overview.at("whaleTop"), json::array{});
  EXPECT_EQ(overview.at("whalePerCoin"), json::array{});
  EXPECT_EQ(overview.at("unlocksSoon"), json::array{});
  EXPECT_EQ(overview.at("unlocksAvailable"), false);
  ASSERT_TRUE(overview.at("movers").is_object()) << json::serialize(overview);
  const auto& movers = overview.at("movers").as_object();
  // List name, the field it is ranked by, and the sign its values must have.
  const std::tuple<const char*, const char*, int> lists[] = {{"flowIn", "netflowUsd", 1},
                                                             {"flowOut", "netflowUsd", -1},
                                                             {"oiGainers", "oiChgPct", 1},
                                                             {"oiLosers", "oiChgPct", -1}};
  std::size_t ranked = 0;
  for (const auto& [name, key, sign] : lists) {
    const auto& list = movers.at(name).as_array();
    ranked += list.size();
    for (std::size_t i = 0; i < list.size(); ++i) {
      // Multiplying by the sign lets one pair of checks serve both directions: outflows of -500
      // and -200 become 500 and 200, positive and descending. Zero fits neither list, while ties
      // are allowed.
      const double v = list[i].at(key).to_number<double>();
      EXPECT_GT(v * sign, 0) << name;
      if (i > 0) {
        EXPECT_GE(list[i - 1].at(key).to_number<double>() * sign, v * sign) << name;
      }
    }
  }
  // Empty lists would pass the loop above without checking anything, so at least one entry is
  // required.
  EXPECT_GT(ranked, 0u);
  // BTCUSDT trades on the synthetic market: its day's flow is the sum of its closed hours.
  double btc = 0;
  for (const auto& bar : closed_hours("BTCUSDT", 24)) btc += net_flow(bar);
  bool found = false;
  // The sign of the day's flow decides which list holds the symbol, so both are searched.
  for (const char* name : {"flowIn", "flowOut"}) {
    for (const auto& m : movers.at(name).as_array()) {
      if (m.at("symbol") != "BTCUSDT") continue;
      found = true;
      EXPECT_NEAR(m.at("netflowUsd").to_number<double>(), btc, 1e-6);
    }
  }
  // With a flow of exactly zero the symbol would belong in neither list, and the search result
  // would mean nothing.
  ASSERT_NE(btc, 0);
  EXPECT_TRUE(found) << json::serialize(movers);
}

TEST_F(OnchainRoutesTest, SpotCandlesAreTheSpotVenuesRowsWhateverVenueIsAsked) {
  const auto rows =
      venue_json(endpoint::binance_spot_rest, "/api/v3/klines?symbol=BTCUSDT&interval=1h&limit=5");
  for (const char* target :
       {"/market/spot-klines?symbol=BTCUSDT&interval=1h&limit=5",
        "/market/spot-klines?venue=binance&symbol=BTCUSDT&interval=1h&limit=5"}) {
    const auto r = send("GET", target, "");
    ASSERT_EQ(r.status, 200) << r.body;
    // Whole JSON values are compared, so row order, the number of fields and strings versus
    // numbers all have to match the venue's answer.
    EXPECT_EQ(json::parse(r.body), rows) << target;
  }
}

TEST_F(OnchainRoutesTest, WhatIsNoSymbolOrPeriodIsRefused) {
  // Symbols fail on lower case, length or punctuation, including a slash sent as %2F; limits fail
  // just outside 1 to 500. The last target is a 404 because it is no route, not a bad parameter.
  const std::pair<const char*, int> cases[] = {
      {"/onchain/coin/btcusdt", 400},
      {"/onchain/coin/B", 400},
      {"/onchain/coin/BTCUSDT0123456789ABCD", 400},  // 21 characters
      {"/onchain/coinpanel/BTC%2FUSDT", 400},
      {"/onchain/coinpanel/", 400},
      {"/onchain/coin/BTCUSDT?period=2h", 400},
      {"/onchain/coin/BTCUSDT?limit=0", 400},
      {"/onchain/coin/BTCUSDT?limit=501", 400},
      {"/market/spot-klines?symbol=btcusdt&interval=1h", 400},
      {"/market/spot-klines?symbol=BTC-USDT&interval=1h", 400},
      {"/onchain/whales", 404},
  };
  for (const auto& [target, status] : cases) {
    EXPECT_EQ(send("GET", target, "").status, status) << target;
  }
  // The longest symbol is taken: the venue then says it does not list it, and the coin has no
  // series rather than an error.
  const auto longest = get_json("/onchain/coin/BTCUSDT0123456789ABC");
  EXPECT_TRUE(longest.at("series").is_null());
  EXPECT_TRUE(longest.at("score").is_null());
}

}  // namespace
}  // namespace ht::service
