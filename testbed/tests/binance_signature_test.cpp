#include <gtest/gtest.h>

#include "testbed/binance/signature.h"

namespace ht::testbed::binance {
namespace {

// The published vectors of Binance's "SIGNED endpoint examples" (reference/venues.md 1.1).
constexpr const char* kSpotSecret =
    "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j";
constexpr const char* kFuturesSecret =
    "2b5eb11e18796d12d88f13dc27dbbd02c2cc51ff7059765ed9821957d82bb4d9";

TEST(BinanceSignature, ThePublishedVectorsSignAndVerify) {
  struct Case {
    const char* secret;
    const char* query;
    const char* body;
    const char* expected;
  };
  const Case cases[] = {
      // B1: everything in the query string.
      {kSpotSecret,
       "symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTC&quantity=1&price=0.1&recvWindow=5000&"
       "timestamp=1499827319559",
       "", "c8db56825ae71d6d79447849e617115f4a920fa2acdcab2b053c4b2838bd6b71"},
      // B1 again, split between query and body: totalParams joins them with nothing between.
      {kSpotSecret, "symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTC",
       "quantity=1&price=0.1&recvWindow=5000&timestamp=1499827319559",
       "0fd168b8ddb4876a0358a8d14d0c9f3da0e9b20c5d52b2a00fcf7d1c602f9a77"},
      // B2: the symbol is percent-encoded before signing, and signed as sent.
      {kSpotSecret,
       "symbol=%EF%BC%91%EF%BC%92%EF%BC%93%EF%BC%94%EF%BC%95%EF%BC%96&side=BUY&type=LIMIT&"
       "timeInForce=GTC&quantity=1&price=0.1&recvWindow=5000&timestamp=1499827319559",
       "", "e1353ec6b14d888f1164ae9af8228a3dbd508bc82eb867db8ab6046442f33ef3"},
      // B3: USD-M futures.
      {kFuturesSecret,
       "symbol=BTCUSDT&side=BUY&type=LIMIT&quantity=1&price=9000&timeInForce=GTC&"
       "recvWindow=5000&timestamp=1591702613943",
       "", "3c661234138461fcc7a7d8746c6558c9842d4e10870d2ecbedf7777cad694af9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sign(c.secret, std::string(c.query) + c.body), c.expected) << c.query;
    // The signature may close the query or the body, in either letter case.
    std::string upper = c.expected;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const std::string in_query = std::string(c.query) + "&signature=" + c.expected;
    EXPECT_TRUE(signature_valid(c.secret, signed_text(in_query, c.body))) << c.query;
    const std::string body =
        std::string(c.body).empty() ? "" : std::string(c.body) + "&signature=" + upper;
    if (!body.empty()) {
      EXPECT_TRUE(signature_valid(c.secret, signed_text(c.query, body)));
    }
  }
}

TEST(BinanceSignature, AnyChangedByteOrAMissingSignatureIsRefused) {
  const std::string query =
      "symbol=BTCUSDT&side=BUY&type=LIMIT&quantity=1&price=9000&timeInForce=GTC&"
      "recvWindow=5000&timestamp=1591702613943";
  const std::string good = sign(kFuturesSecret, query);
  ASSERT_TRUE(signature_valid(kFuturesSecret, signed_text(query + "&signature=" + good, "")));
  for (std::size_t i = 0; i < query.size(); ++i) {
    std::string changed = query;
    changed[i] = changed[i] == 'X' ? 'Y' : 'X';
    EXPECT_FALSE(signature_valid(kFuturesSecret, signed_text(changed + "&signature=" + good, "")))
        << "byte " << i;
  }
  EXPECT_FALSE(signature_valid(kFuturesSecret, signed_text(query, "")));
  EXPECT_FALSE(signature_valid("another secret", signed_text(query + "&signature=" + good, "")));
  // The signature of the encoded text does not cover the decoded one (the B2 trap).
  EXPECT_FALSE(signature_valid(
      kSpotSecret,
      signed_text("symbol=１２３４５６&side=BUY&type=LIMIT&timeInForce=GTC&quantity=1&price=0.1&"
                  "recvWindow=5000&timestamp=1499827319559&signature="
                  "e1353ec6b14d888f1164ae9af8228a3dbd508bc82eb867db8ab6046442f33ef3",
                  "")));
}

}  // namespace
}  // namespace ht::testbed::binance
