// The routes the ladder asks beside the book, over real HTTP against the stand-in exchanges:
// calibration presets per account and symbol kept across a restart, the funding of the
// venue's premium index (kept a few seconds, never a failure), the bands where the venue's
// stream of forced closes says positions were liquidated, and what each refuses.

#include "net/endpoints.h"
#include "service_on_stand_ins.h"
#include "test_values.h"
#include "testbed/control.h"

namespace ht::service {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using testbed::binance::Product;

class LadderRoutesTest : public ServiceOnStandIns {
 protected:
  explicit LadderRoutesTest(testbed::TestbedOptions options = {})
      : ServiceOnStandIns(std::move(options)) {}

  // Failures here do not stop the test. A body that is no JSON object comes back as an empty
  // object, and the caller's at() then throws on the missing key, which fails the test there.
  json::object get_json(const std::string& target, const std::string& token) {
    const auto r = send("GET", target, token);
    EXPECT_EQ(r.status, 200) << target << " -> " << r.body;
    // With an error code parse reports a malformed body instead of throwing, so the status check
    // above is still the first thing reported.
    boost::system::error_code ec;
    const auto body = json::parse(r.body, ec);
    return !ec && body.is_object() ? body.as_object() : json::object{};
  }

  // What the stand-in itself answers on the venue's public route.
  json::object venue(const std::string& path_and_query) {
    EndpointTable endpoints = EndpointTable::defaults();
    EXPECT_TRUE(endpoints.apply_overrides(testbed_.endpoints_json()).ok());
    // The request is answered through a callback; Catch holds the reply until wait() picks it up.
    testbed::Catch<net::NetResult<net::HttpResponse>> reply;
    http_->request(
        {"GET", endpoints.origin(endpoint::binance_futures_rest) + path_and_query, {}, {}, 5s},
        reply.callback());
    auto got = reply.wait();
    EXPECT_TRUE(got && got->ok());
    return json::parse((*got)->body).as_object();
  }
};

// The values all differ, so a field stored under another's name shows up. The refusal test edits
// this text by exact match, so the spelling, with no spaces after the colons, has to stay in step
// with it.
constexpr const char* kPreset =
    R"({"params":{"multiplier":12,"wallUsd":250000,"elevatedUsd":60000,"qtyScaleUsd":120000,)"
    R"("flyThresholdUsd":9000,"whaleUsd":41000},"confidence":0.62,"priceAtWarm":101.5,)"
    R"("tickAtWarm":0.1})";

TEST_F(LadderRoutesTest, EveryLadderRouteWantsASignedInAccount) {
  // Paths with and without the /api prefix are mixed on purpose of coverage: both forms have to
  // ask for the account.
  const std::pair<const char*, const char*> routes[] = {
      {"GET", "/ladder-calibration/BTCUSDT"},
      {"POST", "/api/ladder-calibration/BTCUSDT"},
      {"GET", "/market/funding/BTCUSDT"},
      {"GET", "/api/market/liquidation-levels?symbol=BTCUSDT&price=100"}};
  for (const auto& [method, target] : routes) {
    // The body is a valid preset, so the token is the only thing that can be refused. First none
    // is sent, then one of 64 characters that belongs to no account.
    EXPECT_EQ(send(method, target, "", kPreset).status, 401) << method << " " << target;
    EXPECT_EQ(send(method, target, std::string(64, 'a'), kPreset).status, 401) << target;
  }
}

TEST_F(LadderRoutesTest, APresetIsTheAccountsOwnLatestAndOutlivesARestart) {
  const auto ann = dev_token();
  const auto bob = other_token();
  EXPECT_TRUE(get_json("/ladder-calibration/BTCUSDT", ann).at("calibration").is_null());

  EXPECT_EQ(send("POST", "/api/ladder-calibration/BTCUSDT", ann, kPreset).status, 204);
  // The auto makes a copy, which is needed because get_json returns a temporary object that is
  // gone after this statement.
  const auto stored = get_json("/api/ladder-calibration/BTCUSDT", ann).at("calibration");
  ASSERT_TRUE(stored.is_object());
  EXPECT_EQ(stored.at("symbol"), "BTCUSDT");
  // Neither the symbol nor the source is in the posted body: the symbol comes from the path, and
  // the service adds the source itself.
  EXPECT_EQ(stored.at("source"), "auto");
  EXPECT_EQ(stored.at("confidence").to_number<double>(), 0.62);
  EXPECT_EQ(stored.at("priceAtWarm").to_number<double>(), 101.5);
  EXPECT_EQ(stored.at("tickAtWarm").to_number<double>(), 0.1);
  // The time is the service's clock at the post, not a value sent by the client.
  EXPECT_EQ(stored.at("warmedAt"), "2023-11-14T22:13:20.000Z");
  const auto& params = stored.at("params").as_object();
  const std::pair<const char*, double> expected[] = {
      {"multiplier", 12},       {"wallUsd", 250'000},       {"elevatedUsd", 60'000},
      {"qtyScaleUsd", 120'000}, {"flyThresholdUsd", 9'000}, {"whaleUsd", 41'000}};
  for (const auto& [name, value] : expected) {
    EXPECT_EQ(params.at(name).to_number<double>(), value) << name;
  }

  // Another account, and another symbol, have none; a later post replaces the first.
  EXPECT_TRUE(get_json("/ladder-calibration/BTCUSDT", bob).at("calibration").is_null());
  EXPECT_TRUE(get_json("/ladder-calibration/ETHUSDT", ann).at("calibration").is_null());
  // Moving the clock gives the second preset its own warmedAt: 22:13:20 plus 90 s is the 22:14:50
  // expected below.
  clock_.advance(90s);
  // Zero is accepted for priceAtWarm and tickAtWarm, the lower end of their range.
  EXPECT_EQ(send("POST", "/ladder-calibration/BTCUSDT", ann,
                 R"({"params":{"multiplier":3,"wallUsd":1,"elevatedUsd":1,"qtyScaleUsd":1,)"
                 R"("flyThresholdUsd":1,"whaleUsd":1},"confidence":0.2,"priceAtWarm":0,)"
                 R"("tickAtWarm":0})")
                .status,
            204);
  // The old service is destroyed before the new one starts, so the answers below can only come
  // from what was stored. The token taken before the restart must still be accepted.
  service_.reset();
  start();
  const auto later = get_json("/ladder-calibration/BTCUSDT", ann).at("calibration");
  EXPECT_EQ(later.at("params").at("multiplier").to_number<double>(), 3);
  EXPECT_EQ(later.at("warmedAt"), "2023-11-14T22:14:50.000Z");
  // The symbol comes URL-encoded, as the pages send it.
  EXPECT_EQ(get_json("/ladder-calibration/%42TCUSDT", ann).at("calibration"), later);
}

TEST_F(LadderRoutesTest, APostThatIsNoPresetIsRefusedAndChangesNothing) {
  const auto ann = dev_token();
  ASSERT_EQ(send("POST", "/ladder-calibration/BTCUSDT", ann, kPreset).status, 204);
  // Swaps the first occurrence of a piece of kPreset, so each body breaks one rule only. The piece
  // must occur in kPreset: otherwise find returns npos and replace throws.
  const auto with = [](const std::string& from, const std::string& to) {
    std::string body = kPreset;
    body.replace(body.find(from), from.size(), to);
    return body;
  };
  // The bodies are owned strings because several are built at run time. Among the cases, 1e999 is
  // beyond the range of a double, and the 5,000 characters of padding alone exceed the limit of
  // 4,096 bytes.
  const struct {
    std::string target;
    std::string method;
    std::string body;
    int status;
    std::string error;
  } cases[] = {
      {"BTCUSDT", "POST", "[1]", 400, "body must be a JSON object"},
      {"BTCUSDT", "POST", "{", 400, "body must be a JSON object"},
      {"BTCUSDT", "POST", R"({"confidence":0.5})", 400, "params must be an object"},
      {"BTCUSDT", "POST", with("\"multiplier\":12", "\"multiplier\":0"), 400,
       "params.multiplier must be a number from 1 to 20000"},
      {"BTCUSDT", "POST", with("\"multiplier\":12", "\"multiplier\":20001"), 400,
       "params.multiplier must be a number from 1 to 20000"},
      {"BTCUSDT", "POST", with("\"wallUsd\":250000", "\"wallUsd\":-1"), 400,
       "params.wallUsd must be a number ≥ 0"},
      {"BTCUSDT", "POST", with("\"whaleUsd\":41000", "\"whaleUsd\":\"41000\""), 400,
       "params.whaleUsd must be a number ≥ 0"},
      {"BTCUSDT", "POST", with("\"confidence\":0.62", "\"confidence\":1.5"), 400,
       "confidence must be a number from 0 to 1"},
      {"BTCUSDT", "POST", with(",\"tickAtWarm\":0.1", ""), 400, "tickAtWarm must be a number ≥ 0"},
      {"BTCUSDT", "POST", with("\"priceAtWarm\":101.5", "\"priceAtWarm\":1e999"), 400,
       "priceAtWarm must be a number ≥ 0"},
      {"BTCUSDT", "POST",
       with("\"tickAtWarm\":0.1", "\"tickAtWarm\":0.1,\"pad\":\"" + std::string(5000, 'x') + "\""),
       413, "a calibration is at most 4 KiB"},
      {"BTCUSDT", "PUT", kPreset, 405, "method not allowed"},
      {"btcusdt", "POST", kPreset, 400, "symbol must be 2 to 30 capital letters and digits"},
      {"BTC%2FUSDT", "GET", "", 400, "symbol must be 2 to 30 capital letters and digits"},
      {"", "GET", "", 400, "symbol must be 2 to 30 capital letters and digits"},
  };
  for (const auto& c : cases) {
    const auto r = send(c.method, "/ladder-calibration/" + c.target, ann, c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    // The exact wording is compared, so changing a message in the service means changing it here
    // too.
    EXPECT_EQ(json::parse(r.body).at("error"), c.error.c_str()) << c.body;
  }
  // The first preset's multiplier is still 12, so the posts with 0 and 20001 left no trace.
  EXPECT_EQ(get_json("/ladder-calibration/BTCUSDT", ann)
                .at("calibration")
                .at("params")
                .at("multiplier")
                .to_number<double>(),
            12);
}

// BTCUSDT trades on the stand-in's synthetic futures market, with a moving mark price. (The
// synthetic market steps with the clock, so its tests move the clock by seconds, not days.)
class LadderFundingTest : public LadderRoutesTest {
 protected:
  LadderFundingTest() : LadderRoutesTest(synthetic_btc()) {}
};

TEST_F(LadderFundingTest, FundingIsTheVenuesPremiumIndexKeptAFewSecondsAndNullWhenItFails) {
  const auto ann = dev_token();
  // The clock stands still between this question and the next, so the moving mark price is the
  // same in both answers.
  const auto index = venue("/fapi/v1/premiumIndex?symbol=BTCUSDT");
  const auto answer = get_json("/market/funding/BTCUSDT", ann);
  EXPECT_EQ(answer.at("symbol"), "BTCUSDT");
  ASSERT_TRUE(answer.at("funding").is_object())
      << json::serialize(answer) << json::serialize(index);
  const auto& funding = answer.at("funding").as_object();
  // The venue writes these figures as strings while the service answers numbers, so they are
  // parsed before comparing.
  const auto number = [&index](const char* key) {
    return std::stod(std::string(index.at(key).as_string()));
  };
  EXPECT_EQ(funding.at("rate").to_number<double>(), number("lastFundingRate"));
  EXPECT_GT(funding.at("markPrice").to_number<double>(), 0);
  EXPECT_EQ(funding.at("markPrice").to_number<double>(), number("markPrice"));
  EXPECT_EQ(funding.at("indexPrice").to_number<double>(), number("indexPrice"));
  EXPECT_EQ(funding.at("nextFundingTime"), index.at("nextFundingTime"));

  // While kept, a failing venue is not asked; once the answer is old, the failure answers null
  // and is not kept, so the venue's next answer comes through.
  ASSERT_EQ(testbed::apply_control(
                testbed_,
                R"({"op":"fault","path":"/fapi/v1/premiumIndex","action":"respond","status":500})"),
            R"({"ok":null})");
  EXPECT_EQ(get_json("/market/funding/BTCUSDT", ann), answer);
  // Six seconds is longer than an answer is kept, so the next question goes to the venue and meets
  // the fault.
  clock_.advance(6s);
  EXPECT_TRUE(get_json("/market/funding/BTCUSDT", ann).at("funding").is_null());
  // Nothing clears the fault in between: it is spent on the one request it answered. The clock has
  // not moved either, so a null that had been kept would still be returned here.
  EXPECT_EQ(get_json("/market/funding/BTCUSDT", ann).at("funding").at("nextFundingTime"),
            venue("/fapi/v1/premiumIndex?symbol=BTCUSDT").at("nextFundingTime"));

  // A symbol the venue does not list has no funding; one that is no symbol is refused.
  const auto unknown = get_json("/market/funding/NOPEUSDT", ann);
  EXPECT_EQ(unknown.at("symbol"), "NOPEUSDT");
  EXPECT_TRUE(unknown.at("funding").is_null());
  // Decoded, the symbol reads BTC&x=1, which could add a parameter of its own to a query sent to
  // the venue.
  EXPECT_EQ(send("GET", "/market/funding/BTC%26x%3D1", ann).status, 400);
}

// Builds one forced-close message. The order price p is fixed at 1, far from the average ap, so a
// band priced from the wrong field would be noticed.
std::string forced_close(const std::string& symbol, const std::string& side,
                         const std::string& average, const std::string& filled) {
  return R"({"e":"forceOrder","E":1700000000000,"o":{"s":")" + symbol + R"(","S":")" + side +
         R"(","o":"LIMIT","f":"IOC","q":")" + filled + R"(","p":"1","ap":")" + average +
         R"(","X":"FILLED","l":")" + filled + R"(","z":")" + filled + R"(","T":1700000000000}})";
}

TEST_F(LadderRoutesTest, RealisedLevelsAreTheBandsOfTheVenuesForcedClosesNearThePrice) {
  const auto ann = dev_token();
  auto& streams = testbed_.binance().streams(Product::futures);
  // An event published before the service has subscribed would reach nobody, so the test waits for
  // the subscription first.
  ASSERT_TRUE(testbed::wait_for([&] { return streams.subscribed("!forceOrder@arr"); }));
  const std::string events[] = {
      forced_close("BTCUSDT", "SELL", "100.05", "2"),  // longs closed, one band
      forced_close("BTCUSDT", "SELL", "100.08", "1"),
      forced_close("BTCUSDT", "BUY", "103", "3"),   // shorts closed, a band of their own
      forced_close("BTCUSDT", "BUY", "150", "1"),   // beyond 10 % of the price
      forced_close("ETHUSDT", "SELL", "100", "9"),  // another symbol
      forced_close("BTCUSDT", "HOLD", "100", "1"),  // no side
      forced_close("BTCUSDT", "SELL", "abc", "1"),  // no price
      forced_close("btc-usdt", "SELL", "100", "1"),
      R"({"e":"aggTrade","s":"BTCUSDT","p":"100","q":"5"})",
      forced_close("XRPUSDT", "BUY", "0.5", "10"),  // the last: all before it have been read
  };
  for (const auto& e : events) streams.publish("!forceOrder@arr", e);
  const auto target = "/market/liquidation-levels?symbol=BTCUSDT&price=100";
  // The events are read in order, so once the XRPUSDT one is counted, those before it have been
  // taken or dropped.
  ASSERT_TRUE(testbed::wait_for([&] {
    return get_json("/market/liquidation-levels?symbol=XRPUSDT&price=0.5", ann)
               .at("realised")
               .at("events") == 1;
  }));
  const auto answer = get_json(target, ann);
  EXPECT_EQ(answer.at("available"), true);
  EXPECT_EQ(answer.at("coin"), "BTC");
  EXPECT_TRUE(answer.at("levels").as_array().empty());
  const auto& realised = answer.at("realised").as_object();
  EXPECT_EQ(realised.at("available"), true);
  const auto& bands = realised.at("levels").as_array();
  ASSERT_EQ(bands.size(), 2u) << json::serialize(answer);
  // The long band is worth 200.1 + 100.08 = 300.18 USD, and its price is the average weighted by
  // USD, about 100.06.
  const auto longs = 100.05 * 2 + 100.08;
  // The columns follow the order of keys below. The short band is 103 × 3 = 309 USD from one
  // event.
  const std::array<std::array<double, 5>, 2> expected{{
      {(100.05 * 200.1 + 100.08 * 100.08) / longs, longs, 0, longs, 2},
      {103, 0, 309, 309, 1},
  }};
  for (std::size_t i = 0; i < bands.size(); ++i) {
    const auto& b = bands[i].as_object();
    const char* keys[] = {"price", "longUsd", "shortUsd", "usd", "count"};
    for (std::size_t k = 0; k < 5; ++k) {
      EXPECT_NEAR(b.at(keys[k]).to_number<double>(), expected[i][k], 1e-9) << i << keys[k];
    }
  }
  // Two long closes and one short; the one at 150 lies outside 90 to 110.
  EXPECT_EQ(realised.at("events").to_number<double>(), 3);

  // Another reference price sees what lies within 10 % of it; a day later nothing is left.
  EXPECT_EQ(get_json("/market/liquidation-levels?symbol=BTCUSDT&price=150", ann)
                .at("realised")
                .at("events")
                .to_number<double>(),
            1);
  // The events carry the time at which the clock started, so this step leaves them one millisecond
  // older than a day.
  clock_.advance(24h + 1ms);
  EXPECT_TRUE(get_json(target, ann).at("realised").at("levels").as_array().empty());

  // The price must be present, finite and above zero. The last two cases have a good price but a
  // missing or lower-case symbol.
  const char* refused[] = {"symbol=BTCUSDT",           "symbol=BTCUSDT&price=0",
                           "symbol=BTCUSDT&price=-5",  "symbol=BTCUSDT&price=abc",
                           "symbol=BTCUSDT&price=inf", "price=100",
                           "symbol=btcusdt&price=100"};
  for (const auto* query : refused) {
    EXPECT_EQ(send("GET", std::string("/market/liquidation-levels?") + query, ann).status, 400)
        << query;
  }
}

}  // namespace
}  // namespace ht::service
