#include "wire/json_write.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <cmath>
#include <limits>

namespace ht::json::json_write_test {
namespace {

TEST(ReplyWriter, FloatsTakeTheShortestRoundTripForm) {
  const std::pair<double, const char*> cases[] = {
      {100.0, "100.0"},
      {0.1, "0.1"},
      {20.5, "20.5"},
      {-3.0, "-3.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1e-5, "0.00001"},
      {1.5e-7, "1.5e-7"},
      {65000.12345678, "65000.12345678"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {123456789012345680000.0, "1.2345678901234568e20"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(format_float(value), text);
    if (std::isfinite(value)) {
      EXPECT_EQ(std::stod(format_float(value)), value) << text;
    }
  }
}

TEST(ReplyWriter, StringsEscapeOnlyWhatJsonNeeds) {
  EXPECT_EQ(to_json(std::string("q\"b\\n\n\t\x01\x7f")), R"("q\"b\\n\n\t\u0001)"
                                                         "\x7f\"");
  EXPECT_EQ(to_json(std::string("Привет — ₿")), "\"Привет — ₿\"");
  // Bytes that are not UTF-8 cannot reach the page as they are.
  EXPECT_EQ(to_json(std::string("a\xff"
                                "b\xc3")),
            "\"a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\"");
}

struct Candle {
  std::int64_t time;
  double close;
  std::optional<double> buy_vol;
  std::optional<double> balance;
};

void write_json(Writer& w, const Candle& c) {
  w.begin_object();
  field(w, "time", c.time);
  field(w, "close", c.close);
  field_if_present(w, "buyVol", c.buy_vol);
  field(w, "balanceUsd", c.balance);
  w.end_object();
}

TEST(ReplyWriter, RecordsKeepTheirFieldOrderAndTheirAbsentRules) {
  const std::vector<Candle> candles{{1700000000, 100.0, 2.5, 1.0}, {1700000060, NAN, {}, {}}};
  EXPECT_EQ(to_json(candles), R"([{"time":1700000000,"close":100.0,"buyVol":2.5,"balanceUsd":1.0},)"
                              R"({"time":1700000060,"close":null,"balanceUsd":null}])");
}

TEST(ReplyWriter, GenericValuesSortMembersByKeyBytesAndKeepIntegers) {
  const auto value = boost::json::parse(
      R"({"z":1,"a":{"b":2.0,"B":[1e400,-7,18446744073709551615]},"_":null,"é":true,"aa":"x"})");
  EXPECT_EQ(
      to_json(value),
      R"({"_":null,"a":{"B":[null,-7,18446744073709551615],"b":2.0},"aa":"x","z":1,"é":true})");
  std::map<std::string, double> built{{"tradingBlocked", 0}, {"blockedReason", 1}};
  EXPECT_EQ(to_json(built), R"({"blockedReason":1.0,"tradingBlocked":0.0})");
}

}  // namespace
}  // namespace ht::json::json_write_test
