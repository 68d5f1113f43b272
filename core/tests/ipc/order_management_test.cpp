// The order and position commands through the application's real dispatcher: the venue argument
// and the stored keys decide the answer before anything is sent.

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "ipc/dispatcher.h"
#include "test_app.h"
#include "wire/json_write.h"

namespace ht::ipc::order_management_test {
namespace {

// Each of the four commands runs against each of the seven venue values, 28 calls in all. The app
// has no exchange keys, so every call must end in a refusal whose text shows which path the venue
// picked.
TEST(OrderManagement, TheVenueAndTheKeysAnswerBeforeAnythingIsSent) {
  test_support::TestApp app;
  // The first member is raw JSON, so names carry their own quotes and null stays a JSON null. Null
  // and "Binance" share one text, while the spot venue has its own. Case does not matter, and
  // "OKX" comes back as okx.
  const std::pair<const char*, std::string> venues[] = {
      {"null", "API keys are not set"},
      {R"("Binance")", "API keys are not set"},
      {R"("BINANCE-SPOT")", "Binance API keys are not set"},
      {R"("OKX")", "okx keys are not set"},
      {R"("bybit")", "bybit keys are not set"},
      {R"("Bitget")", "bitget keys are not set"},
      {R"("Kraken")", "trading on kraken is not implemented yet"},
  };
  const std::pair<const char*, const char*> commands[] = {
      {"cancel_order", R"("symbol":"BTCUSDT","orderId":"ht-1")"},
      {"cancel_all", R"("symbol":"BTCUSDT","includeProtective":true)"},
      {"flatten", R"("symbol":"BTCUSDT")"},
      {"close_partial", R"("symbol":"BTCUSDT","fraction":0.5,"qtyStep":0.001)"},
  };
  test_support::Answers answers;
  std::vector<std::string> expected;
  int id = 0;
  for (const auto& [name, args] : commands) {
    for (const auto& [venue, text] : venues) {
      const std::string json = "{" + std::string(args) + R"(,"venue":)" + venue + "}";
      ASSERT_TRUE(dispatch(application_commands(),
                           Call{name, boost::json::parse(json), &app, answers.reply_for(id++)}));
      // Pushed in the same order as the ids are given out, so the answer with id i belongs to
      // expected[i].
      expected.push_back(std::string(name) + " " + venue + ": " + json::to_json(text));
    }
  }
  ASSERT_TRUE(answers.wait_for(expected.size()));
  auto got = answers.all();
  // Answers are stored as they arrive, which need not be the order of the calls.
  std::sort(got.begin(), got.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_FALSE(got[i].ok) << expected[i];
    // Keeps the expected prefix up to and including ": " and puts the received JSON after it, so a
    // mismatch prints the command and venue as well as the text.
    EXPECT_EQ(expected[i].substr(0, expected[i].find(": ") + 2) + got[i].json, expected[i]);
  }
}

}  // namespace
}  // namespace ht::ipc::order_management_test
