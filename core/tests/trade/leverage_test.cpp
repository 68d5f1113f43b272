// Leverage and margin mode against the stand-ins on loopback: the venue choice, each venue's
// request and its reading of the answer (answers the venues would rarely give are scripted on
// the stand-in's own route), and the Binance margin mode.

#include "trade/leverage.h"

#include <gtest/gtest.h>

#include "entry_fixture.h"
#include "net/endpoints.h"
#include "testbed/bitget/stand_in.h"
#include "testbed/bybit/stand_in.h"
#include "testbed/okx/stand_in.h"
#include "trade/venue_keys.h"

namespace ht::entry_test::leverage_test {
namespace {

constexpr const char* kOkxKey = "okx-lever-key";
constexpr const char* kBybitKey = "bybit-lever-key";
constexpr const char* kBitgetKey = "bitget-lever-key";
constexpr const char* kVenueSecret = "lever-secret";
// Only OKX and Bitget accounts carry a passphrase; the Bybit entry leaves that field empty.
// Binance uses the key and secret that the base fixture has already stored.
constexpr const char* kPass = "lever-pass-1";

class LeverageTest : public EntryTest {
 protected:
  void SetUp() override {
    // Must come first: it creates trade_ and stores the Binance keys, and the lines below
    // dereference trade_.
    EntryTest::SetUp();
    testbed_.okx().add_account({kOkxKey, kVenueSecret, kPass, dec("100000"), false});
    testbed_.okx().add_swap({"LVA-USDT-SWAP", "LVA", dec("0.01"), dec("1"), dec("0.05"), dec("1")});
    testbed_.bybit().add_account({kBybitKey, kVenueSecret, dec("100000")});
    testbed_.bybit().add_symbol(
        {"LVBUSDT", "LVB", "USDT", dec("0.1"), dec("0.01"), dec("0.01"), 0});
    testbed_.bitget().add_account({kBitgetKey, kVenueSecret, kPass, dec("100000")});
    testbed_.bitget().add_symbol(
        {"SLVCSUSDT", "LVC", "USDT", dec("0.1"), dec("0.001"), dec("0.001"), 0});
    // The overrides have to be applied before any origin is read, because the keys below keep the
    // origin they are given; without them the requests would go to the default endpoints instead
    // of loopback.
    auto table = EndpointTable::defaults();
    ASSERT_TRUE(table.apply_overrides(testbed_.endpoints_json()).ok());
    // Replaces the 300 ms bound of the base fixture, which is there for stalled answers. No test
    // here stalls one, so the longer bound costs no time and keeps a slow machine from failing a
    // call.
    trade_->venue_timeout = 5s;
    // The map is keyed by the venue's lower-case name. Only the Bitget entry sets the last flag,
    // which goes with its account listing the symbol as SLVCSUSDT.
    trade_->venue_keys.with([&](auto& keys) {
      keys["okx"] = {kOkxKey, kVenueSecret, kPass, table.origin(endpoint::okx_rest), false};
      keys["bybit"] = {kBybitKey, kVenueSecret, "", table.origin(endpoint::bybit_rest), false};
      keys["bitget"] = {kBitgetKey, kVenueSecret, kPass, table.origin(endpoint::bitget_rest), true};
    });
  }

  Result<std::uint32_t> set(const char* symbol, std::uint32_t leverage,
                            std::optional<std::string> venue) {
    // Two layers come back: the outer one is empty when the coroutine did not end in time, the
    // inner one is the command's own value or error.
    auto done = run(set_leverage(*trade_, symbol, leverage, std::move(venue)));
    if (!done) return fail("set_leverage did not end in time");
    return std::move(*done);
  }

  Result<std::uint32_t> get(const char* symbol, std::optional<std::string> venue) {
    auto done = run(get_leverage(*trade_, symbol, std::move(venue)));
    if (!done) return fail("get_leverage did not end in time");
    return std::move(*done);
  }

  // Takes no venue, since the margin mode is exercised for Binance alone.
  Status margin(bool isolated) {
    auto done = run(set_margin_type(*trade_, "BTCUSDT", isolated));
    if (!done) return fail("set_margin_type did not end in time");
    return std::move(*done);
  }

  // The next answer of one route of a stand-in, in place of its own.
  void script_on(const char* scope, const char* method, const char* path, std::string body) {
    testbed::Fault f;
    f.scope = scope;
    f.method = method;
    f.path = path;
    f.action = testbed::Fault::Action::respond;
    f.status = 200;
    f.body = std::move(body);
    testbed_.faults().add(std::move(f));
  }

  // What the error or the value reads as, for the tables.
  static std::string shown(const Result<std::uint32_t>& r) {
    // Value and error share one string, so a table row can expect either "20" or an error text in
    // the same column.
    return r ? std::to_string(*r) : r.error();
  }
};

TEST_F(LeverageTest, EachVenueTakesTheChangeAndAnswersTheLeverageInForce) {
  EXPECT_EQ(shown(set("BTCUSDT", 7, "BINANCE")), "7");
  EXPECT_EQ(shown(get("BTCUSDT", std::nullopt)), "7");  // positionRisk now says 7
  EXPECT_EQ(shown(set("LVAUSDT", 10, "okx")), "10");
  EXPECT_EQ(shown(get("LVAUSDT", "OKX")), "10");
  EXPECT_EQ(shown(set("LVBUSDT", 12, "bybit")), "12");
  EXPECT_EQ(shown(set("LVBUSDT", 12, "bybit")), "12");  // 110043, not modified: a success
  EXPECT_EQ(shown(get("LVBUSDT", "bybit")), "12");
  EXPECT_EQ(shown(set("LVCUSDT", 9, "bitget")), "9");  // demo keys: the S symbol of SUSDT-FUTURES
  EXPECT_EQ(shown(get("LVCUSDT", "bitget")), "9");
  // A refusal is the venue's own text.
  EXPECT_EQ(shown(set("BTCUSDT", 500, "")),
            "binance 400 Bad Request: Leverage 500 is not valid (code=Some(-4028))");
  EXPECT_EQ(shown(set("LVBUSDT", 500, "bybit")), "bybit 10001: params error: leverage invalid");
}

// The value returned is the one in the reply, not the one requested: 20 is asked for, the reply
// says 15, and 15 comes back. Only a JSON integer that fits 32 unsigned bits is accepted, so the
// string "20", the fraction form 20.0, -1 and 4294967296 (one past the largest value) are all
// refused.
TEST_F(LeverageTest, BinanceAnswersTheLeverageItReportsAndRefusesAnyOtherForm) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"leverage":15,"maxNotionalValue":"1000000","symbol":"BTCUSDT"})", "15"},
      {R"({"leverage":"20","symbol":"BTCUSDT"})", "bad leverage response"},
      {R"({"leverage":20.0})", "bad leverage response"},
      {R"({"symbol":"BTCUSDT"})", "bad leverage response"},
      {R"({"leverage":-1})", "bad leverage response"},
      {R"({"leverage":4294967296})", "bad leverage response"},
  };
  for (const auto& [body, expected] : cases) {
    script("POST", "/fapi/v1/leverage", 200, body);
    EXPECT_EQ(shown(set("BTCUSDT", 20, std::nullopt)), expected) << body;
  }
}

// The venues differ in strictness. Binance must send a string holding a whole number, so "+20"
// passes while "2.5" and a bare 20 fail. The others round, halves upward: 2.5 gives 3, 12.5 gives
// 13 and 7.5 gives 8. OKX never goes below 1, so 0.4 and a missing figure both give 1; Bybit turns
// -3 into 0; Bitget treats 0 as no data.
TEST_F(LeverageTest, EachVenueReadsItsOwnLeverageFigure) {
  using testbed::binance::kFuturesScope;
  struct Case {
    const char* scope;
    const char* path;
    std::string body;
    const char* venue;
    const char* symbol;
    const char* expected;
  };
  // The argument is raw JSON, quotes included, so a case can send the string "20" or the bare
  // number 20.
  auto binance = [](const char* leverage) {
    return std::string(R"([{"symbol":"BTCUSDT","leverage":)") + leverage + "}]";
  };
  auto okx = [](const char* row) {
    return std::string(R"({"code":"0","msg":"","data":[)") + row + "]}";
  };
  // An empty argument makes a successful reply with an empty list, which must be told apart from a
  // refusal by the venue.
  auto bybit = [](const char* rows) {
    return std::string(R"({"retCode":0,"retMsg":"OK","result":{"list":[)") + rows + "]}}";
  };
  auto bitget = [](const char* leverage) {
    return std::string(R"({"code":"00000","msg":"success","data":{"crossedMarginLeverage":)") +
           leverage + "}}";
  };
  const char* risk = "/fapi/v2/positionRisk";
  const char* okx_path = "/api/v5/account/leverage-info";
  const char* bybit_path = "/v5/position/list";
  const char* bitget_path = "/api/v2/mix/account/account";
  const Case cases[] = {
      {kFuturesScope, risk, binance(R"("20")"), "binance", "BTCUSDT", "20"},
      {kFuturesScope, risk, binance(R"("+20")"), "binance", "BTCUSDT", "20"},
      {kFuturesScope, risk, binance(R"("2.5")"), "binance", "BTCUSDT", "bad leverage field"},
      {kFuturesScope, risk, binance(R"("-3")"), "binance", "BTCUSDT", "bad leverage field"},
      {kFuturesScope, risk, binance(R"("")"), "binance", "BTCUSDT", "bad leverage field"},
      {kFuturesScope, risk, binance(R"("4294967296")"), "binance", "BTCUSDT", "bad leverage field"},
      {kFuturesScope, risk, binance("20"), "binance", "BTCUSDT", "bad leverage field"},
      {kFuturesScope, risk, "[]", "binance", "BTCUSDT", "no positionRisk row for symbol"},
      {kFuturesScope, risk, R"({"leverage":"20"})", "binance", "BTCUSDT",
       "unexpected positionRisk response shape"},
      {testbed::okx::kScope, okx_path, okx(R"({"lever":"2.5"})"), "okx", "LVAUSDT", "3"},
      {testbed::okx::kScope, okx_path, okx(R"({"lever":"0.4"})"), "okx", "LVAUSDT", "1"},
      {testbed::okx::kScope, okx_path, okx(R"({"mgnMode":"cross"})"), "okx", "LVAUSDT", "1"},
      {testbed::okx::kScope, okx_path, okx(""), "okx", "LVAUSDT", "okx: no leverage data"},
      {testbed::bybit::kScope, bybit_path, bybit(R"({"leverage":"-3"})"), "bybit", "LVBUSDT", "0"},
      {testbed::bybit::kScope, bybit_path, bybit(R"({"leverage":"12.5"})"), "bybit", "LVBUSDT",
       "13"},
      {testbed::bybit::kScope, bybit_path, bybit(""), "bybit", "LVBUSDT",
       "no position row for symbol"},
      {testbed::bitget::kScope, bitget_path, bitget(R"("7.5")"), "bitget", "LVCUSDT", "8"},
      {testbed::bitget::kScope, bitget_path, bitget(R"("0")"), "bitget", "LVCUSDT",
       "bitget: no leverage data"},
  };
  // Each answer is scripted just before the one call that uses it, so cases sharing a route do not
  // mix.
  for (const auto& c : cases) {
    script_on(c.scope, "GET", c.path, c.body);
    EXPECT_EQ(shown(get(c.symbol, c.venue)), c.expected) << c.venue << " " << c.body;
  }
}

// With every key removed, a venue choice made too late would show as a missing-key error. Spot and
// the unsupported venue still give their own answers, and only then do the four futures venues
// report their keys as not set.
TEST_F(LeverageTest, TheVenueIsChosenBeforeAnyKeyIsRead) {
  trade_->binance_keys.with([](auto& keys) { keys.reset(); });
  trade_->venue_keys.with([](auto& keys) { keys.clear(); });
  // Reading spot leverage gives 1 rather than an error, while setting it is refused.
  EXPECT_EQ(shown(get("BTCUSDT", "Binance-Spot")), "1");
  EXPECT_EQ(shown(set("BTCUSDT", 5, "BINANCE-SPOT")), "spot has no leverage");
  EXPECT_EQ(shown(set("BTCUSDT", 5, "Kraken")), "trading on kraken is not implemented yet");
  EXPECT_EQ(shown(get("BTCUSDT", "KRAKEN")), "trading on kraken is not implemented yet");
  // An empty venue name means Binance, just as nullopt does.
  EXPECT_EQ(shown(set("BTCUSDT", 5, "")), "API keys are not set");
  EXPECT_EQ(shown(get("BTCUSDT", std::nullopt)), "API keys are not set");
  EXPECT_EQ(shown(set("LVBUSDT", 5, "bybit")), "bybit keys are not set");
  EXPECT_EQ(shown(get("LVAUSDT", "okx")), "okx keys are not set");
  EXPECT_EQ(margin(true).error(), "API keys are not set");
}

TEST_F(LeverageTest, MarginModeSwitchesAndASymbolAlreadyInItIsASuccess) {
  auto isolated = [&] {
    return testbed_.binance().market(Product::futures).account(kKey)->positions["BTCUSDT"].isolated;
  };
  ASSERT_TRUE(margin(true).ok());
  EXPECT_TRUE(isolated());
  auto again = margin(true);  // -4046: no need to change margin type
  EXPECT_TRUE(again.ok()) << again.error();
  // The open position is what makes the next switch fail. That switch asks for the other mode, so
  // it cannot pass as a change that was not needed.
  open_position("BTCUSDT", testbed::Side::buy, "0.01");
  EXPECT_EQ(margin(false).error(),
            "binance 400 Bad Request: Margin type cannot be changed if there exists position. "
            "(code=Some(-4048))");
  // The refused switch must leave the symbol isolated.
  EXPECT_TRUE(isolated());
}

}  // namespace
}  // namespace ht::entry_test::leverage_test
