// Instrument specifications: Bybit and Binance spot against their stand-ins, OKX and Bitget
// against a scripted peer, and the process-wide cache. The cache lives for the process, so every
// test uses symbols of its own.

#include "exchange/specs.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>

#include "binance_fixture.h"
#include "exchange/venue_symbols.h"

namespace ht::binance_test::specs_test {
namespace {

// A loopback peer answering each path with one scripted body and counting what it was asked.
class ScriptedPeer {
 public:
  // The handler captures `this` and runs for each request once the server has started. A failed
  // start is reported here as a test failure, though the constructor still returns.
  explicit ScriptedPeer(boost::asio::io_context& io)
      : server_(io, net::LoopbackServerOptions{},
                [this](net::ServerRequest r, net::Responder reply) {
                  // Held for both the recording and the lookup, so a request sees either the old
                  // body of a path or the new one while the test calls answer() or targets().
                  std::lock_guard lock(mutex_);
                  // The target keeps the query, which lets a test check the parameters sent. The
                  // lookup below goes by the path alone, so one scripted body serves whatever
                  // symbol is asked for.
                  targets_.push_back(r.target);
                  auto it = bodies_.find(r.path);
                  reply.send(it == bodies_.end()
                                 ? net::ServerResponse{404, "text/plain", {}, "not here"}
                                 : it->second);
                }) {
    EXPECT_TRUE(server_.start().ok());
  }

  // The body stays in place for later requests until another answer() for the same path replaces
  // it. Faults added by SpecsTest::script() differ: there one request uses the fault up.
  void answer(const std::string& path, std::string body, int status = 200) {
    std::lock_guard lock(mutex_);
    bodies_[path] = {status, "application/json", {}, std::move(body)};
  }
  // Returns a copy made under the lock, so the caller can read it while further requests are
  // recorded.
  std::vector<std::string> targets() {
    std::lock_guard lock(mutex_);
    return targets_;
  }
  std::string origin() const { return server_.origin(); }

 private:
  std::mutex mutex_;
  std::map<std::string, net::ServerResponse> bodies_;
  std::vector<std::string> targets_;
  // Declared last because its handler uses the members above: it is built after them and destroyed
  // before them.
  net::LoopbackServer server_;
};

TEST(VenueSymbols, MapsTheNeutralSymbolToOkxAndBitgetNames) {
  // Lower case is raised, and the dashes go in before the USDT suffix. "USDT" alone has no base in
  // front of the suffix and stays as it is, and so does a name already in OKX form, which makes
  // the mapping harmless to apply twice.
  const std::pair<const char*, const char*> okx[] = {{"BTCUSDT", "BTC-USDT-SWAP"},
                                                     {"ethusdt", "ETH-USDT-SWAP"},
                                                     {"1000PEPEUSDT", "1000PEPE-USDT-SWAP"},
                                                     {"USDT", "USDT"},
                                                     {"BTC-USDT-SWAP", "BTC-USDT-SWAP"}};
  for (const auto& [symbol, id] : okx) EXPECT_EQ(okx_inst_id(symbol), id) << symbol;
  struct Bitget {
    const char* symbol;
    bool demo;
    const char* name;
  };
  // The demo flag wraps the base in two S letters: BTC + USDT becomes S + BTC + S + USDT. A name
  // already wrapped is not wrapped again, and without the flag BTCUSDT passes through.
  for (const auto& c : {Bitget{"btcusdt", true, "SBTCSUSDT"},
                        Bitget{"SBTCSUSDT", true, "SBTCSUSDT"}, Bitget{"BTCUSDT", false, "BTCUSDT"},
                        Bitget{"USDT", true, "USDT"}, Bitget{"SOLUSDT", true, "SOLUSDT"}}) {
    EXPECT_EQ(bitget_symbol(c.symbol, c.demo), c.name) << c.symbol;
  }
  EXPECT_EQ(bitget_product_type(true), "SUSDT-FUTURES");
  EXPECT_EQ(bitget_margin_coin(false), "USDT");
}

class SpecsTest : public StandInTest {
 protected:
  // Order matters here: the overrides must be in the table before spec_origins() reads it, and the
  // OKX and Bitget origins are set last because that call assigns the whole struct.
  void SetUp() override {
    StandInTest::SetUp();
    // The tick, step and minimum differ from one another (0.0001, 0.01, 0.02), so a reader that
    // mixed up two of the fields would fail the test.
    testbed_.binance().add_symbol(
        Product::spot, {"SPOTUSDT", "SPOT", "USDT", dec("0.0001"), dec("0.01"), dec("0.02"), 0});
    for (const char* symbol : {"LINUSDT", "ZEROUSDT"}) {
      testbed_.bybit().add_symbol(
          {symbol, "LIN", "USDT", dec("0.1"), dec("0.001"), dec("0.005"), 0});
    }
    auto table = EndpointTable::defaults();
    ASSERT_TRUE(table.apply_overrides(testbed_.endpoints_json()).ok());
    origins_ = spec_origins(table);
    // Both venues share one peer; their paths differ, so their scripted bodies do not collide.
    origins_.okx = origins_.bitget = peer_.origin();
  }

  // Runs the fetch to its end, or until the fixture's time bound. A missing answer becomes an
  // ordinary error, so a test fails on its own check of the result or the error text instead of
  // reading an empty optional.
  Result<InstrumentSpec> spec(const std::string& name, const std::string& symbol,
                              bool demo = false) {
    auto got = run(fetch_instrument_spec(venue(), origins_, name, symbol, demo));
    if (!got) return fail("test: no answer within the bound");
    return std::move(*got);
  }

  void script(const char* scope, const char* path, int status, std::string body,
              std::string content_type = "application/json") {
    testbed::Fault f;
    f.scope = scope;
    f.path = path;
    f.action = testbed::Fault::Action::respond;
    f.status = status;
    f.body = std::move(body);
    f.content_type = std::move(content_type);
    testbed_.faults().add(std::move(f));
  }

  // Uses the runtime of the base class, which is built before the members of this class and
  // outlives them.
  ScriptedPeer peer_{runtime_.context()};
  SpecOrigins origins_;
};

TEST_F(SpecsTest, ReadsBybitsLinearInstrumentAndNeverCachesAFailure) {
  auto lin = spec("bybit", "LINUSDT");
  ASSERT_TRUE(lin.ok()) << lin.error();
  EXPECT_DOUBLE_EQ(lin->qty_step, 0.001);
  EXPECT_DOUBLE_EQ(lin->price_tick, 0.1);
  EXPECT_DOUBLE_EQ(lin->min_qty, 0.005);
  // Bybit's spec leaves the contract size empty; an OKX row fills it, as a later test checks.
  EXPECT_FALSE(lin->contract_value.has_value());

  // A step of "0" passes the reads and fails the check; the next call asks again.
  script(testbed::bybit::kScope, "/v5/market/instruments-info", 200,
         R"({"retCode":0,"retMsg":"OK","result":{"list":[{"symbol":"ZEROUSDT",
             "lotSizeFilter":{"qtyStep":"0"},"priceFilter":{"tickSize":"0.1"}}]}})");
  auto zero = spec("bybit", "ZEROUSDT");
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error(), "bybit returned an unreadable lot/price step for ZEROUSDT");
  auto again = spec("bybit", "ZEROUSDT");
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_DOUBLE_EQ(again->qty_step, 0.001);

  struct Case {
    const char* symbol;
    const char* result;
    const char* error;  // empty: success with step 0.001, tick 0.1 and no minimum
  };
  // A step of "x" cannot be read and is reported like a missing one, while the "0" above is
  // readable and fails later with another message. An empty list and a null list both mean an
  // unknown instrument.
  const Case cases[] = {
      // A step as a text and a tick as a number both read; a missing minimum is 0.
      {"TXTUSDT",
       R"({"list":[{"lotSizeFilter":{"qtyStep":"0.001"},"priceFilter":{"tickSize":0.1}}]})", ""},
      {"NOSTEPUSDT", R"({"list":[{"lotSizeFilter":{"qtyStep":"x"},"priceFilter":{"tickSize":1}}]})",
       "bybit: no qtyStep"},
      {"NOTICKUSDT", R"({"list":[{"lotSizeFilter":{"qtyStep":"1"}}]})", "bybit: no tickSize"},
      {"NONEUSDT", R"({"list":[]})", "bybit does not know instrument NONEUSDT"},
      {"NULLUSDT", R"({"list":null})", "bybit does not know instrument NULLUSDT"},
  };
  // The cases need distinct symbols because a success is cached: a repeated symbol would be
  // answered from the cache and leave its scripted response for the next case.
  for (const auto& c : cases) {
    // Doubled braces are literal ones in fmt, and the single pair takes the case's result:
    // {"list":[]} gives {"retCode":0,"result":{"list":[]}}.
    script(testbed::bybit::kScope, "/v5/market/instruments-info", 200,
           fmt::format(R"({{"retCode":0,"result":{}}})", c.result));
    auto got = spec("bybit", c.symbol);
    if (*c.error == '\0') {
      ASSERT_TRUE(got.ok()) << c.symbol << ": " << got.error();
      EXPECT_DOUBLE_EQ(got->qty_step, 0.001);
      EXPECT_DOUBLE_EQ(got->price_tick, 0.1);
      EXPECT_EQ(got->min_qty, 0);
    } else {
      ASSERT_FALSE(got.ok()) << c.symbol;
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

TEST_F(SpecsTest, CachesBinanceSpotRulesByVenueSymbolAndDemoFlag) {
  auto live = spec("binance-spot", "SPOTUSDT");
  ASSERT_TRUE(live.ok()) << live.error();
  EXPECT_DOUBLE_EQ(live->qty_step, 0.01);
  EXPECT_DOUBLE_EQ(live->price_tick, 0.0001);
  EXPECT_DOUBLE_EQ(live->min_qty, 0.02);
  // The cache key is venue, symbol and demo flag joined by colons, with the symbol spelled as the
  // caller gave it.
  ASSERT_TRUE(spec_cache_get("binance-spot:SPOTUSDT:false").has_value());

  // The next request would fail: a repeated call never makes it, another demo flag does.
  script(testbed::binance::kSpotScope, "/api/v3/exchangeInfo", 502, "<html>Bad Gateway</html>",
         "text/html");
  // If this call did make a request it would take the scripted 502, fail here and leave nothing
  // for the demo call below.
  auto cached = spec("binance-spot", "SPOTUSDT");
  ASSERT_TRUE(cached.ok()) << cached.error();
  EXPECT_DOUBLE_EQ(cached->price_tick, 0.0001);
  auto demo = spec("binance-spot", "SPOTUSDT", true);
  ASSERT_FALSE(demo.ok());
  EXPECT_EQ(demo.error(), "instrument spec: response is not JSON (HTTP 502 Bad Gateway)");
  // The 502 is used up and was not cached, so the same demo call now succeeds and fills its own
  // key beside the live one.
  ASSERT_TRUE(spec("binance-spot", "SPOTUSDT", true).ok());
  EXPECT_TRUE(spec_cache_get("binance-spot:SPOTUSDT:true").has_value());

  // Another letter case is another key: Binance refuses it and nothing is cached.
  auto lower = spec("binance-spot", "spotusdt");
  ASSERT_FALSE(lower.ok());
  EXPECT_EQ(lower.error(), "binance spot does not know spotusdt");

  script(testbed::binance::kSpotScope, "/api/v3/exchangeInfo", 200,
         R"({"symbols":[{"symbol":"NOPXUSDT","filters":[
             {"filterType":"LOT_SIZE","stepSize":"0.1","minQty":"0.1"}]}]})");
  // The row holds a LOT_SIZE filter and no filter with a tick. A missing tick is an error, unlike
  // a missing minimum, which Bybit's test reads as 0.
  EXPECT_EQ(spec("binance-spot", "NOPXUSDT").error(), "binance spot: no tickSize");
}

TEST_F(SpecsTest, ReadsOkxAndBitgetAndRefusesUnknownVenuesWithoutARequest) {
  // Symbols of this test's own: other tests of the process cache BTCUSDT's rules.
  for (const char* venue : {"binance", "Bybit", ""}) {
    EXPECT_EQ(spec(venue, "UNKNUSDT").error(), fmt::format("no instrument specs for {}", venue));
  }
  // Must stay ahead of the OKX calls below, whose targets would fill the list.
  EXPECT_TRUE(peer_.targets().empty());

  peer_.answer("/api/v5/public/instruments",
               R"({"code":"0","data":[{"ctVal":"0.01","lotSz":"1","tickSz":"0.1","minSz":"1"}]})");
  auto okx = spec("okx", "OKXUSDT");
  ASSERT_TRUE(okx.ok()) << okx.error();
  // Compares the optional itself, so an empty contract size fails too. The step below stays 1,
  // counted in contracts; it is not multiplied by the 0.01 of one contract.
  EXPECT_EQ(okx->contract_value, 0.01);
  EXPECT_DOUBLE_EQ(okx->qty_step, 1);
  EXPECT_DOUBLE_EQ(okx->price_tick, 0.1);
  EXPECT_DOUBLE_EQ(okx->min_qty, 1);
  EXPECT_EQ(peer_.targets().back(),
            "/api/v5/public/instruments?instType=SWAP&instId=OKX-USDT-SWAP");
  peer_.answer("/api/v5/public/instruments",
               R"({"code":"0","data":[{"ctVal":"0","lotSz":"1","tickSz":"0.1"}]})");
  // A contract size of "0" counts as missing. The symbol is a new one because OKXUSDT is cached by
  // now and would not reach the peer. The escaped bytes in the message are a dash in UTF-8.
  EXPECT_EQ(spec("okx", "OKXZUSDT").error(),
            "okx: no ctVal (contract size) \xE2\x80\x94 without it the order size would be wrong");
  peer_.answer("/api/v5/public/instruments", R"({"code":"51001","data":[]})");
  EXPECT_EQ(spec("okx", "OKXNUSDT").error(), "okx does not know instrument OKXN-USDT-SWAP");

  struct Case {
    const char* symbol;
    const char* row;
    double step;
    double tick;
  };
  // Places are decimal digits, so a step is ten to the power of minus the places: 3 gives 0.001
  // and 0 gives 1. Text and number both read, and 2.9 is cut to 2, giving 0.01. With an end step
  // of 5 and one price place the tick is 5 x 0.1 = 0.5.
  const Case bitget[] = {
      {"BGAUSDT", R"({"volumePlace":"3","pricePlace":"1","minTradeNum":"0.001"})", 0.001, 0.1},
      {"BGBUSDT", R"({"volumePlace":3,"pricePlace":1})", 0.001, 0.1},
      {"BGCUSDT", R"({"volumePlace":2.9,"pricePlace":"0"})", 0.01, 1},
      // The tick is priceEndStep units of the last place: 10.0 and 10.5 only.
      {"BGEUSDT", R"({"volumePlace":"3","pricePlace":"1","priceEndStep":"5"})", 0.001, 0.5},
  };
  for (const auto& c : bitget) {
    peer_.answer("/api/v2/mix/market/contracts",
                 fmt::format(R"({{"code":"00000","data":[{}]}})", c.row));
    auto got = spec("bitget", c.symbol);
    ASSERT_TRUE(got.ok()) << c.symbol << ": " << got.error();
    EXPECT_DOUBLE_EQ(got->qty_step, c.step) << c.symbol;
    EXPECT_DOUBLE_EQ(got->price_tick, c.tick) << c.symbol;
  }
  peer_.answer("/api/v2/mix/market/contracts", R"({"code":"00000","data":[]})");
  // The same empty list gives two messages: the demo one explains which coins exist there, the
  // live one below says the instrument is unknown. The message keeps the caller's symbol, although
  // the request carried the wrapped SADASUSDT.
  EXPECT_EQ(spec("bitget", "ADAUSDT", true).error(),
            "bitget demo only trades BTC, ETH and XRP \xE2\x80\x94 ADAUSDT is not there");
  EXPECT_EQ(peer_.targets().back(),
            "/api/v2/mix/market/contracts?productType=SUSDT-FUTURES&symbol=SADASUSDT");
  EXPECT_EQ(spec("bitget", "ADAUSDT").error(), "bitget does not know instrument ADAUSDT");
  EXPECT_EQ(peer_.targets().back(),
            "/api/v2/mix/market/contracts?productType=usdt-futures&symbol=ADAUSDT");
  peer_.answer("/api/v2/mix/market/contracts", R"({"code":"00000","data":[{"pricePlace":"1"}]})");
  // Missing volume places are an error; reading them as 0 would have given a step of 1.
  EXPECT_EQ(spec("bitget", "BGDUSDT").error(), "bitget: no volumePlace");
}

TEST_F(SpecsTest, NamesTheUrlWhenTheVenueCannotBeReached) {
  // Nothing is expected to listen on this loopback port, so the connection fails and the error has
  // to carry the full URL with its query.
  origins_.bybit = "http://127.0.0.1:1";
  EXPECT_EQ(spec("bybit", "GONEUSDT").error(),
            "network: could not fetch the instrument spec (http://127.0.0.1:1/v5/market/"
            "instruments-info?category=linear&symbol=GONEUSDT)");
  // A symbol that would change the URL is refused before any request.
  EXPECT_EQ(spec("bybit", "BTC&x=1").error(),
            "instrument spec: a symbol is 1 to 32 letters and digits");
}

}  // namespace
}  // namespace ht::binance_test::specs_test
