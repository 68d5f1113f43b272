// The Binance USD-M trade and income history against the stand-in: rows handed on as Binance
// writes them, the request each command sends, and the two shape messages.

#include "trade/binance_history.h"

#include <gtest/gtest.h>

#include "entry_fixture.h"

namespace ht::entry_test::binance_history_test {
namespace {

namespace bj = boost::json;

class HistoryTest : public EntryTest {
 protected:
  // Two layers of result are unwrapped here: an empty outer one means the command did not finish
  // in time and becomes a failure with its own text, while the inner one is the command's own
  // result, handed on as it is.
  Result<bj::value> trades(const char* symbol, std::uint64_t from_id) {
    auto done = run(binance_user_trades(*trade_, symbol, from_id));
    if (!done) return fail("binance_user_trades did not end in time");
    return std::move(*done);
  }

  // Leaving out the symbol, end or type passes an empty optional to the command, which is how the
  // tests reach its defaults.
  Result<bj::value> income(std::optional<std::string> symbol, std::uint64_t start,
                           std::optional<std::uint64_t> end = std::nullopt,
                           std::optional<std::string> type = std::nullopt) {
    auto done = run(binance_income(*trade_, std::move(symbol), start, end, std::move(type)));
    if (!done) return fail("binance_income did not end in time");
    return std::move(*done);
  }

  // A long of 0.01 BTCUSDT opened at 100 and closed at 110: two fills, one realized profit.
  void round_trip() {
    // With the mark raised from 100 to 110 between the fills, the profit is 0.01 * (110 - 100) =
    // 0.1, which the tests expect back as "0.10000000".
    open_position("BTCUSDT", testbed::Side::buy, "0.01");
    mark("BTCUSDT", "110");
    clock_.advance(1s);
    open_position("BTCUSDT", testbed::Side::sell, "0.01");
  }
};

TEST_F(HistoryTest, FillsAndRealizedProfitComeBackAsBinanceWritesThem) {
  round_trip();
  auto all = trades("BTCUSDT", 0);  // 0 is an id like any other
  ASSERT_TRUE(all.ok()) << all.error();
  ASSERT_EQ(all->as_array().size(), 2u);
  const auto& closing = all->as_array()[1];
  EXPECT_EQ(closing.at("side"), "SELL");
  EXPECT_EQ(closing.at("realizedPnl"), "0.10000000");  // texts stay texts
  EXPECT_TRUE(closing.at("buyer").is_bool());          // and every field its own type
  EXPECT_TRUE(closing.at("id").is_int64());
  // The from id is inclusive: asking from the closing fill's own id gives back that fill and
  // leaves out the opening one. A caller that pages on from the last row it has must therefore ask
  // from the next id, or it gets that row twice.
  const auto later = trades("BTCUSDT", static_cast<std::uint64_t>(closing.at("id").as_int64()));
  ASSERT_TRUE(later.ok()) << later.error();
  EXPECT_EQ(*later, bj::value(bj::array{closing}));

  // Without a type the command asks for REALIZED_PNL. The same round trip also left two commission
  // rows, so a single row here shows that they were filtered out.
  auto pnl = income(std::nullopt, kStart);
  ASSERT_TRUE(pnl.ok()) << pnl.error();
  ASSERT_EQ(pnl->as_array().size(), 1u);  // realized profit only
  EXPECT_EQ(pnl->as_array()[0].at("incomeType"), "REALIZED_PNL");
  EXPECT_EQ(pnl->as_array()[0].at("income"), "0.10000000");
  // A symbol without fills gives an empty list, which is a success and not an error.
  EXPECT_EQ(*income("ETHUSDT", kStart), bj::value(bj::array{}));
  EXPECT_EQ(*trades("ETHUSDT", 0), bj::value(bj::array{}));
}

// The day's trading result is its realized profit less its fees and funding: each part is asked
// for by its own type, and a type outside the three never reaches the venue.
TEST_F(HistoryTest, TheFeesOfTheDayComeBackByTheirOwnTypeAndOtherTypesAreRefused) {
  round_trip();
  auto fees = income(std::nullopt, kStart, std::nullopt, "COMMISSION");
  ASSERT_TRUE(fees.ok()) << fees.error();
  ASSERT_EQ(fees->as_array().size(), 2u);  // one per fill
  for (const auto& row : fees->as_array()) {
    EXPECT_EQ(row.at("incomeType"), "COMMISSION");
    // Income amounts are signed texts, and a fee paid is negative, so the parts of a day's result
    // are added up and not subtracted.
    EXPECT_LT(std::stod(std::string(row.at("income").as_string())), 0);
  }
  auto funding = income(std::nullopt, kStart, std::nullopt, "FUNDING_FEE");
  ASSERT_TRUE(funding.ok()) << funding.error();
  EXPECT_EQ(*funding, bj::value(bj::array{}));
  // The type must match one of the three names exactly: lower case is refused, and so is a valid
  // name with a further query parameter attached.
  for (const char* type : {"TRANSFER", "", "realized_pnl", "REALIZED_PNL&symbol=X"}) {
    EXPECT_EQ(income(std::nullopt, kStart, std::nullopt, type).error(),
              "incomeType must be REALIZED_PNL, COMMISSION or FUNDING_FEE")
        << type;
  }
}

TEST_F(HistoryTest, AReplyThatIsNotAListIsAShapeErrorAndAFailureIsBinancesText) {
  // The status is 200 but the body is an object, so the shape check and not the HTTP status has to
  // turn it into an error. Each command names its own endpoint in that message.
  script("GET", "/fapi/v1/userTrades", 200, R"({"code":0,"msg":"ok"})");
  EXPECT_EQ(trades("BTCUSDT", 1).error(), "unexpected userTrades response shape");
  script("GET", "/fapi/v1/income", 200, R"({"code":0,"msg":"ok"})");
  EXPECT_EQ(income(std::nullopt, kStart).error(), "unexpected income response shape");
  // A status outside 2xx takes the other path: the error is built from the status, Binance's msg
  // and its code, and the shape message does not appear.
  script("GET", "/fapi/v1/income", 429, R"({"code":-1003,"msg":"Too many requests."})");
  EXPECT_EQ(income("BTCUSDT", kStart).error(),
            "binance 429 Too Many Requests: Too many requests. (code=Some(-1003))");
  // This comes last because both commands need the keys to get as far as the scripted replies
  // above.
  trade_->binance_keys.with([](auto& keys) { keys.reset(); });
  EXPECT_EQ(trades("BTCUSDT", 1).error(), "API keys are not set");
  EXPECT_EQ(income(std::nullopt, kStart).error(), "API keys are not set");
}

TEST_F(HistoryTest, EachCommandIsOneRequestOfAThousandRowsInItsParameterOrder) {
  RecordingPeer peer(runtime_.context(), kSecret);
  peer.answer("GET", "/fapi/v1/userTrades", "[]");
  peer.answer("GET", "/fapi/v1/income", "[]");
  trade_->binance_keys.with([&](auto& keys) { keys = BinanceKeys{kKey, kSecret, peer.origin()}; });
  ASSERT_TRUE(trades("BTCUSDT", 42).ok());
  ASSERT_TRUE(income(std::nullopt, 1'700'000'000'123).ok());
  ASSERT_TRUE(income("ETHUSDT", 5).ok());
  ASSERT_TRUE(income(std::nullopt, 5, 1'700'000'000'999).ok());
  const auto seen = peer.seen();
  // Four calls give exactly four requests: neither command asks for a further page by itself.
  ASSERT_EQ(seen.size(), 4u);
  using Names = std::vector<std::string>;
  // The names are compared as a list, so their order counts too. The signature comes last because
  // it is computed over the parameters before it.
  EXPECT_EQ(names(seen[0]), (Names{"symbol", "limit", "fromId", "timestamp", "signature"}));
  EXPECT_EQ(param(seen[0], "limit"), "1000");
  EXPECT_EQ(param(seen[0], "fromId"), "42");
  EXPECT_EQ(names(seen[1]), (Names{"incomeType", "startTime", "limit", "timestamp", "signature"}));
  EXPECT_EQ(param(seen[1], "incomeType"), "REALIZED_PNL");
  EXPECT_EQ(param(seen[1], "startTime"), "1700000000123");
  // An optional symbol goes after limit, while an optional endTime, checked below, goes between
  // startTime and limit. When absent, each is left out altogether and not sent empty.
  EXPECT_EQ(names(seen[2]),
            (Names{"incomeType", "startTime", "limit", "symbol", "timestamp", "signature"}));
  EXPECT_EQ(param(seen[2], "symbol"), "ETHUSDT");
  EXPECT_EQ(names(seen[3]),
            (Names{"incomeType", "startTime", "endTime", "limit", "timestamp", "signature"}));
  EXPECT_EQ(param(seen[3], "endTime"), "1700000000999");
}

}  // namespace
}  // namespace ht::entry_test::binance_history_test
