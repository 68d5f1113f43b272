// "/market/venues" over real HTTP against the four stand-in exchanges: each coin's venues from
// their instrument lists, the coins off Binance with their base listing, the lists kept and
// answered once the venues are gone (across a restart too), and no map at all without Binance's.

#include "service_on_stand_ins.h"
#include "test_values.h"

namespace ht::service {
namespace {

namespace json = boost::json;
using testbed::Instrument;

class VenueMapTest : public ServiceOnStandIns {
 protected:
  VenueMapTest() : ServiceOnStandIns(synthetic_btc()) {}

  // Coins some venues list and Binance does not.
  void list_off_binance() {
    const auto tick = testbed::kOne / 1000;
    testbed_.bybit().add_symbol(Instrument{"ONLYBYUSDT", "ONLYBY", "USDT", tick, tick, tick});
    testbed_.okx().add_swap({"TWO-USDT-SWAP", "TWO", testbed::kOne, tick, tick, tick});
    testbed_.bitget().add_symbol(Instrument{"TWOUSDT", "TWO", "USDT", tick, tick, tick});
  }

  void venues_gone() {
    testbed::Fault gone;
    gone.action = testbed::Fault::Action::close;
    gone.times = 100'000;
    testbed_.faults().add(gone);
  }

  // The map as the pages read it: without a token.
  json::value map(int status = 200) {
    const auto r = send("GET", "/market/venues", "");
    EXPECT_EQ(r.status, status) << r.body;
    boost::system::error_code ec;
    const auto body = json::parse(r.body, ec);
    EXPECT_FALSE(ec) << r.body;
    return body;
  }
};

TEST_F(VenueMapTest, EachCoinHasItsVenuesAndTheCoinsOffBinanceTheirBaseListing) {
  list_off_binance();
  const auto got = map();
  EXPECT_EQ(got.at("venues"), (json::object{{"ONLYBYUSDT", "bybit"}, {"TWOUSDT", "okx"}}));
  const auto& listings = got.at("listings").as_object();
  EXPECT_EQ(listings.at("BTCUSDT"), (json::array{"binance", "bybit", "okx", "bitget"}));
  EXPECT_EQ(listings.at("TWOUSDT"), (json::array{"okx", "bitget"}));
  EXPECT_FALSE(listings.contains("ONLYBYUSDT"));  // one venue: nothing to pick from

  // The venues gone, the kept lists answer: within the hour, and after a restart, which reads
  // every venue again and finds none.
  venues_gone();
  EXPECT_EQ(map(), got);
  start();
  EXPECT_EQ(map(), got);
}

TEST_F(VenueMapTest, WithoutBinancesListNoCoinIsSaidToBeOffBinance) {
  list_off_binance();
  venues_gone();
  EXPECT_EQ(map(502), (json::object{{"error", "the venues are unreachable"}}));
}

}  // namespace
}  // namespace ht::service
