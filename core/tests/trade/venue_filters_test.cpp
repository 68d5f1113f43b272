// A coin's order rules for the pages against the stand-ins on loopback: each venue's instrument
// list read into base units (an OKX size counts contracts), and the venues that have none here.

#include "trade/venue_filters.h"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "testbed/bitget/stand_in.h"
#include "testbed/bybit/stand_in.h"
#include "testbed/okx/stand_in.h"
#include "venue_trade_fixture.h"

namespace ht::entry_test::venue_filters_test {
namespace {

class VenueFiltersTest : public VenueTradeTest {
 protected:
  void SetUp() override {
    VenueTradeTest::SetUp();
    // Ten coins a contract, a lot of a tenth of a contract, a minimum of two lots.
    testbed_.okx().add_swap(
        {"FLA-USDT-SWAP", "FLA", dec("10"), dec("0.1"), dec("0.005"), dec("0.2")});
    testbed_.bybit().add_symbol({"FLBUSDT", "FLB", "USDT", dec("0.0001"), dec("1"), dec("5"), 0});
    testbed_.bitget().add_symbol(
        {"FLCUSDT", "FLC", "USDT", dec("0.001"), dec("0.01"), dec("0.01"), 0});
  }

  std::string filters(const char* symbol, const char* venue) {
    auto done = run(venue_filters(*trade_, symbol, venue));
    if (!done) return "venue_filters did not end in time";
    return *done ? boost::json::serialize(**done) : done->error();
  }
};

TEST_F(VenueFiltersTest, EachVenuesRulesComeInBaseUnits) {
  struct Case {
    const char* symbol;
    const char* venue;
    const char* expected;
  };
  const Case cases[] = {
      {"FLAUSDT", "okx", R"({"tickSize":5E-3,"stepSize":1E0,"minQty":2E0})"},
      {"FLBUSDT", "bybit", R"({"tickSize":1E-4,"stepSize":1E0,"minQty":5E0})"},
      {"FLCUSDT", "bitget", R"({"tickSize":1E-3,"stepSize":1E-2,"minQty":1E-2})"},
      {"FLAUSDT", "binance", "no order rules for binance here"},
      {"FLAUSDT", "OKX", "no order rules for OKX here"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filters(c.symbol, c.venue), c.expected) << c.symbol << " on " << c.venue;
  }
}

TEST_F(VenueFiltersTest, ACoinTheVenueDoesNotListIsTheVenuesRefusal) {
  EXPECT_NE(filters("NOPEUSDT", "bybit").find("NOPEUSDT"), std::string::npos);
}

}  // namespace
}  // namespace ht::entry_test::venue_filters_test
