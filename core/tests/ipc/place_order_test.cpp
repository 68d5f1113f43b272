// place_order through the application's real dispatcher: the venue argument decides the path
// before anything is sent.

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "ipc/dispatcher.h"
#include "test_app.h"
#include "wire/json_write.h"

namespace ht::ipc::place_order_test {
namespace {

// The order is the same in each call and only the venue changes, so a different refusal can come
// only from the venue. With no keys stored, each path stops at its own error.
TEST(PlaceOrder, TheVenueChoosesThePathBeforeAnythingIsSent) {
  test_support::TestApp app;
  // Raw JSON again, paired with the plain error text. Upper-case BINANCE takes the same path as
  // null, binance-spot has a message of its own, and an unknown exchange is refused by name, in
  // lower case.
  const std::pair<const char*, std::string> cases[] = {
      {"null", "API keys are not set"},
      {R"("")", "API keys are not set"},
      {R"("BINANCE")", "API keys are not set"},
      {R"("Bybit")", "bybit keys are not set"},
      {R"("binance-spot")", "Binance API keys are not set"},
      {R"("Kraken")", "trading on kraken is not implemented yet"},
  };
  test_support::Answers answers;
  int id = 0;
  for (const auto& [venue, expected] : cases) {
    // The venue is spliced in unquoted and the last piece closes the object, so null arrives as a
    // JSON null and not as the word "null".
    const std::string args =
        R"({"symbol":"BTCUSDT","side":"BUY","orderType":"MARKET","qty":0.01,"qtyStep":0.001,)"
        R"("priceTick":0.1,"currentPositionUsd":0,"markPrice":100,"venue":)" +
        std::string(venue) + "}";
    ASSERT_TRUE(dispatch(application_commands(), Call{"place_order", boost::json::parse(args), &app,
                                                      answers.reply_for(id++)}));
  }
  ASSERT_TRUE(answers.wait_for(std::size(cases)));
  auto got = answers.all();
  // Sorting by id lines got[i] up with cases[i], whatever order the answers came in.
  std::sort(got.begin(), got.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_FALSE(got[i].ok) << cases[i].first;
    EXPECT_EQ(got[i].json, json::to_json(cases[i].second)) << cases[i].first;
  }
}

}  // namespace
}  // namespace ht::ipc::place_order_test
