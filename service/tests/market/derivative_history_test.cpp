// "/market/oi-history/" and "/market/funding-history/" over real HTTP against the Binance
// stand-in: the venue's history passed on point for point, kept in the database and answered from
// there once the venue is gone (across a restart too), and every request refused before the venue
// is asked when its symbol, period or limit is not one the venue could take.

#include "service_on_stand_ins.h"
#include "test_values.h"

namespace ht::service {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

class DerivativeHistoryTest : public ServiceOnStandIns {
 protected:
  DerivativeHistoryTest() : ServiceOnStandIns(slow_btc()) {}

  // BTCUSDT listed with its history, its market stepping once every 10 s of the clock: the test
  // moves the clock a minute at once, and that minute at the venue's pace (600 steps, published
  // and taken in beside the next request) kept the service from answering that request within
  // its time-out on two cores under the sanitizers.
  static testbed::TestbedOptions slow_btc() {
    auto options = synthetic_btc();
    options.synthetic_options.speed = 0.01;
    return options;
  }

  // The route's points, asked without a token as the pages ask.
  json::array points(const std::string& target) {
    const auto r = send("GET", target, "");
    EXPECT_EQ(r.status, 200) << target << " -> " << r.body;
    boost::system::error_code ec;
    const auto body = json::parse(r.body, ec);
    if (ec || !body.is_object() || !body.as_object().contains("points")) return {};
    return body.at("points").as_array();
  }

  json::array venue(const std::string& path_and_query) {
    const auto body = venue_json(endpoint::binance_futures_rest, path_and_query);
    return body.is_array() ? body.as_array() : json::array{};
  }
};

double number(const json::value& v) { return std::stod(std::string(v.as_string())); }

TEST_F(DerivativeHistoryTest, TheVenuesHistoryIsPassedOnKeptAndAnsweredOnceTheVenueIsGone) {
  const auto oi = points("/market/oi-history/BTCUSDT?period=1h&limit=24");
  const auto oi_rows = venue("/futures/data/openInterestHist?symbol=BTCUSDT&period=1h&limit=24");
  ASSERT_EQ(oi.size(), 24u);
  ASSERT_EQ(oi_rows.size(), oi.size());
  for (std::size_t i = 0; i < oi.size(); ++i) {
    EXPECT_EQ(oi[i].at("t"), oi_rows[i].at("timestamp")) << i;
    EXPECT_DOUBLE_EQ(oi[i].at("oi").to_number<double>(), number(oi_rows[i].at("sumOpenInterest")));
    EXPECT_DOUBLE_EQ(oi[i].at("usd").to_number<double>(),
                     number(oi_rows[i].at("sumOpenInterestValue")));
  }
  const auto funding = points("/api/market/funding-history/BTCUSDT?limit=5");
  const auto funding_rows = venue("/fapi/v1/fundingRate?symbol=BTCUSDT&limit=5");
  ASSERT_EQ(funding.size(), 5u);
  for (std::size_t i = 0; i < funding.size(); ++i) {
    EXPECT_EQ(funding[i].at("t"), funding_rows[i].at("fundingTime")) << i;
    EXPECT_DOUBLE_EQ(funding[i].at("rate").to_number<double>(),
                     number(funding_rows[i].at("fundingRate")));
    EXPECT_FALSE(funding[i].as_object().contains("usd"));
  }
  // A shorter series of what is kept is its newest points.
  const auto last_six = points("/market/oi-history/BTCUSDT?period=1h&limit=6");
  EXPECT_EQ(json::array(oi.end() - 6, oi.end()), last_six);

  // The venue gone (every connection closed unanswered), the kept points answer, after a
  // restart of the service too.
  testbed::Fault gone;
  gone.action = testbed::Fault::Action::close;
  gone.times = 1000;
  testbed_.faults().add(gone);
  clock_.advance(1min);
  EXPECT_EQ(points("/market/oi-history/BTCUSDT?period=1h&limit=24"), oi);
  start();
  EXPECT_EQ(points("/market/funding-history/BTCUSDT?limit=5"), funding);
  EXPECT_EQ(points("/market/oi-history/BTCUSDT?period=1h&limit=500"), oi);
  // Nothing kept for a period never fetched: the venue's absence shows.
  const auto never = send("GET", "/market/oi-history/BTCUSDT?period=4h", "");
  EXPECT_EQ(never.status, 502) << never.body;
}

TEST_F(DerivativeHistoryTest, ASymbolPeriodOrLimitTheVenueCouldNotTakeIsRefused) {
  const std::pair<const char*, const char*> refused[] = {
      {"/market/oi-history/btcusdt?period=5m", "symbol"},
      {"/market/oi-history/B?period=5m", "symbol"},
      {"/market/oi-history/BTCUSDT01234567890123456789012345?period=5m", "symbol"},
      {"/market/oi-history/BTC%26period%3D1d?period=5m", "symbol"},
      {"/market/oi-history/BTC%2FUSDT?period=5m", "symbol"},
      {"/market/oi-history/?period=5m", "symbol"},
      {"/market/funding-history/BTC-USDT", "symbol"},
      {"/market/oi-history/BTCUSDT?period=1m", "period"},
      {"/market/oi-history/BTCUSDT?period=1w", "period"},
      {"/market/oi-history/BTCUSDT?period=5m%26limit%3D1", "period"},
      {"/market/oi-history/BTCUSDT?period=5m&limit=0", "limit"},
      {"/market/oi-history/BTCUSDT?period=5m&limit=501", "limit"},
      {"/market/oi-history/BTCUSDT?period=5m&limit=12x", "limit"},
      {"/market/funding-history/BTCUSDT?limit=1001", "limit"},
      {"/market/funding-history/BTCUSDT?limit=-1", "limit"},
  };
  // Every refusal comes before the venue is asked: a venue that fails every request changes
  // nothing.
  testbed::Fault down;
  down.status = 500;
  down.times = 1000;
  testbed_.faults().add(down);
  for (const auto& [target, word] : refused) {
    const auto r = send("GET", target, "");
    EXPECT_EQ(r.status, 400) << target << " -> " << r.body;
    EXPECT_NE(r.body.find(word), std::string::npos) << target << " -> " << r.body;
  }
  testbed_.faults().clear();
  // A well-formed symbol the venue does not list: the venue's own words.
  const auto unknown = send("GET", "/market/oi-history/NOPEUSDT?period=5m", "");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_NE(unknown.body.find("Invalid symbol"), std::string::npos) << unknown.body;
  // The symbol's longest and shortest forms and the period's default are taken.
  EXPECT_EQ(points("/market/oi-history/BTCUSDT").size(), 30u);
  EXPECT_EQ(send("GET", "/market/funding-history/BT", "").status, 400);  // the venue's refusal
}

}  // namespace
}  // namespace ht::service
