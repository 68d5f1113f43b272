// The order paths' shared pure operations: quantising, client order ids, notes and the reply.

#include "exchange/order_params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "exchange/siphash.h"
#include "wire/json_write.h"

namespace ht::order_params_test {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The reference vectors of the SipHash paper (SipHash-2-4, key 00 01 .. 0f, message 00 01 ..
// n-1), which pin the rounds before the ids trust SipHash-1-3.
TEST(SipHash, MatchesTheReferenceVectorsWithTwoAndFourRounds) {
  const std::uint64_t k0 = 0x0706050403020100ULL;
  const std::uint64_t k1 = 0x0F0E0D0C0B0A0908ULL;
  const std::uint64_t expected[] = {
      0x726fdb47dd0e0e31, 0x74f839c593dc67fd, 0x0d6c8009d9a94f5a, 0x85676696d7fb7e2d,
      0xcf2794e0277187b7, 0x18765564cd99a68d, 0xcbc9466e58fee3ce, 0xab0200f58b01d137,
      0x93f5f5799a932462, 0x9e0082df0ba9e4b0, 0x7a5dbbc594ddb9f3, 0xf4b32f46226bada7,
      0x751e8fbc860ee5fb, 0x14ea5627c0843d90, 0xf723ca908e7af2ee, 0xa129ca6149be45e5,
      0x3f2acc7f57c29bdb, 0x699ae9f52cbe4794, 0x4bc1b3f0968dd39c, 0xbb6dc91da77961bd};
  std::string message;
  for (std::size_t n = 0; n < std::size(expected); ++n) {
    EXPECT_EQ(siphash(k0, k1, message, 2, 4), expected[n]) << "length " << n;
    message += static_cast<char>(n);
  }
  EXPECT_EQ(siphash(0, 0, "", 2, 4), 0x1e924b9d737700d7ULL);
  EXPECT_NE(siphash(0, 0, "", 1, 3), siphash(0, 0, "", 2, 4));
}

TEST(OrderParams, QuantisesAndIdentifiesOrdersAsPublished) {
  struct Id {
    const char* symbol;
    const char* side;
    const char* tag;
    std::optional<double> price;
    std::optional<double> trigger;
    double qty;
    std::uint64_t now;
    const char* id;
  };
  const Id ids[] = {
      {"BTCUSDT", "BUY", "MARKET", {}, {}, 0.001, 1'700'000'000'000, "ht-f787f3d24be3ce60"},
      // The same two-second bucket, up to its last millisecond, gives the same id.
      {"BTCUSDT", "BUY", "MARKET", {}, {}, 0.001, 1'700'000'001'999, "ht-f787f3d24be3ce60"},
      {"BTCUSDT", "BUY", "MARKET", {}, {}, 0.001, 1'700'000'002'000, "ht-a6d80ca93d324da1"},
      {"ETHUSDT", "SELL", "SE", {}, 2500.5, 0.25, 1'700'000'000'000, "ht-7a6813e55284515b"},
  };
  for (const auto& c : ids) {
    EXPECT_EQ(client_order_id(c.symbol, c.side, c.tag, c.price, c.trigger, c.qty, c.now), c.id)
        << c.symbol << " " << c.tag << " at " << c.now;
  }
  EXPECT_EQ(algo_client_id("ht-7a6813e55284515b"), "hta-7a6813e55284515b");

  struct Quantise {
    double value;
    double step;
    double expected;
  };
  const Quantise steps[] = {
      {0.3, 0.1, 0.3},  // 0.3 / 0.1 is 2.9999999999999996: the tolerance keeps the step
      {0.123456, 0.001, 0.123},
      {-0.15, 0.1, -0.2},  // negative values go towards minus infinity
      {5, 0, 5},
      {5, -1, 5},
      {5, kNaN, 5},
      {5, kInf, 5},
      {7, 1, 7},
      {7.9, 2, 6},
      {0.0137, 0.001, 0.013},
      {1.23456789012, 1e-10, 1.2345678901},
      // A step below ten decimals counts as having none: the result is a whole number.
      {3.7, 1e-11, 4},
  };
  for (const auto& c : steps) {
    EXPECT_EQ(format_to_step(c.value, c.step), c.expected)
        << "format_to_step(" << c.value << ", " << c.step << ")";
  }

  const Quantise ticks[] = {
      {100.25, 0.5, 100.0},  // an exact tie goes down
      {100.3, 0.5, 100.5},   {100.3, 0, 100.3},        {100.07, 0.05, 100.05},
      {100.08, 0.05, 100.1}, {65000.04, 0.1, 65000.0}, {64999.96, 0.1, 65000.0},
  };
  for (const auto& c : ticks) {
    EXPECT_EQ(round_to_tick(c.value, c.step), c.expected)
        << "round_to_tick(" << c.value << ", " << c.step << ")";
  }
}

TEST(OrderParams, IdsHashThePresenceOfAPriceAndCarryNoLeadingZeros) {
  const auto absent = client_order_id("BTCUSDT", "BUY", "LIMIT", std::nullopt, std::nullopt, 1, 0);
  const auto zero = client_order_id("BTCUSDT", "BUY", "LIMIT", 0.0, std::nullopt, 1, 0);
  const auto as_trigger = client_order_id("BTCUSDT", "BUY", "LIMIT", std::nullopt, 0.0, 1, 0);
  EXPECT_NE(absent, zero);
  EXPECT_NE(zero, as_trigger);
  // The field separators keep "AB"+"C" apart from "A"+"BC".
  EXPECT_NE(client_order_id("AB", "C", "T", {}, {}, 1, 0),
            client_order_id("A", "BC", "T", {}, {}, 1, 0));
  // A protective leg placed again within one bucket gets an id of its own, in the same form.
  const auto leg = protective_order_id("BTCUSDT", "SELL", "TP", 31000, 0.013, 0);
  const auto again = protective_order_id("BTCUSDT", "SELL", "TP", 31000, 0.013, 0);
  EXPECT_NE(leg, again);
  for (const auto& id : {absent, zero, as_trigger, leg, again}) {
    ASSERT_EQ(id.rfind("ht-", 0), 0u) << id;
    const auto digits = id.substr(3);
    EXPECT_GE(digits.size(), 1u);
    EXPECT_LE(digits.size(), 16u);
    EXPECT_NE(digits.front(), '0') << id;
    EXPECT_EQ(digits.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  }
  // Only the first prefix changes; an id without one stays as it is.
  EXPECT_EQ(algo_client_id("ht-ht-1"), "hta-ht-1");
  EXPECT_EQ(algo_client_id("x-1"), "x-1");
}

TEST(OrderParams, NotesRefusedTakeProfitLegsOnlyWhenThereAreAny) {
  EXPECT_FALSE(tp_rejection_note("BTCUSDT", {}).has_value());
  EXPECT_EQ(tp_rejection_note("BTCUSDT", {"A", "B"}),
            "BTCUSDT: 2 take-profit order(s) were rejected by Binance and are NOT resting "
            "\xE2\x80\x94 A; B");
}

TEST(OrderParams, ReadsTheWallClockItIsGiven) {
  ManualClock clock(1'700'000'001'999);
  EXPECT_EQ(now_ms(clock), 1'700'000'001'999u);
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(now_ms(clock), 1'700'000'002'000u);
  EXPECT_GT(now_ms(), 1'600'000'000'000u);
}

TEST(OrderParams, WritesThePlaceOrderReplyWithItsKeysInOrder) {
  struct Case {
    PlaceOrderResult result;
    const char* json;
  };
  const Case cases[] = {
      {{"hta-7a68", std::string(sl_status::pending_fill), 0, std::nullopt, std::nullopt},
       R"({"orderId":"hta-7a68","slStatus":"pending_fill","avgPrice":0.0,"signMs":null,)"
       R"("restMs":null})"},
      {{"ht-1", std::string(sl_status::placed), 65000.5, 0.0412, 85.25},
       R"({"orderId":"ht-1","slStatus":"placed","avgPrice":65000.5,"signMs":0.0412,)"
       R"("restMs":85.25})"},
      {{"", std::string(sl_status::none), kNaN, kInf, std::nullopt},
       R"({"orderId":"","slStatus":"none","avgPrice":null,"signMs":null,"restMs":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::to_json(c.result), c.json);
}

}  // namespace
}  // namespace ht::order_params_test
