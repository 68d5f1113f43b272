/*
 * Checks how the text of a depth reply becomes an id and two lists of price levels, and how a
 * server time reply becomes a clock offset. Hand-written bodies fix the id rule, the two refusal
 * messages and the treatment of broken sides. The level tests also run parse_levels on the same
 * rows, so a difference between the two readers shows up here.
 */
#include "feed/depth_snapshot.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>

#include "exchange/server_time.h"
#include "recorded_frames.h"

namespace ht::depth_snapshot_test {
namespace {

TEST(DepthSnapshotReply, IdIsLastUpdateIdOnSpotAndOneLessOnFutures) {
  struct Case {
    const char* body;
    bool futures;
    std::uint64_t id;
  };
  // Futures ids drop by one, 1000 to 999, but 0 stays 0, since an unsigned 0 - 1 would wrap to the
  // largest value. The last two rows use that largest value, which a double could not hold
  // exactly, and omit both sides without being refused.
  const Case cases[] = {
      {R"({"lastUpdateId":1000,"bids":[],"asks":[]})", true, 999},
      {R"({"lastUpdateId":1000,"bids":[],"asks":[]})", false, 1000},
      {R"({"lastUpdateId":0,"bids":[],"asks":[]})", true, 0},
      {R"({"lastUpdateId":18446744073709551615})", false, 18446744073709551615u},
      {R"({"lastUpdateId":18446744073709551615})", true, 18446744073709551614u},
  };
  for (const Case& c : cases) {
    const auto snapshot = depth_snapshot_from_body(c.body, c.futures);
    ASSERT_TRUE(snapshot.ok()) << c.body << ": " << snapshot.error();
    EXPECT_EQ(snapshot->id, c.id) << c.body;
  }
}

TEST(DepthSnapshotReply, WithoutAWholeNonNegativeIdItIsRefused) {
  // Valid JSON without a usable top-level id. 1e3 is refused although it equals 1000, and
  // 18446744073709551616 is one past the unsigned 64-bit range.
  for (const char* body : {
           R"({"code":-1121,"msg":"Invalid symbol."})",
           R"({"lastUpdateId":"1000","bids":[],"asks":[]})",
           R"({"lastUpdateId":-1,"bids":[],"asks":[]})",
           R"({"lastUpdateId":1000.5,"bids":[],"asks":[]})",
           R"({"lastUpdateId":1e3,"bids":[],"asks":[]})",
           R"({"lastUpdateId":18446744073709551616})",
           R"({"lastUpdateId":null})",
           R"([{"lastUpdateId":1000}])",
       }) {
    const auto snapshot = depth_snapshot_from_body(body, true);
    ASSERT_FALSE(snapshot.ok()) << body;
    EXPECT_EQ(snapshot.error(), "missing lastUpdateId") << body;
  }
  // Broken JSON gets the other message even when a good id comes first, so the reader has to check
  // the body to its end.
  for (const char* body : {"<html>502 Bad Gateway</html>", "", R"({"lastUpdateId":1000,"bids":[)",
                           R"({"lastUpdateId":1000} trailing)", R"({"lastUpdateId":1000,})",
                           R"({"lastUpdateId":01})", "{\"lastUpdateId\":1,\"x\":\"\xFF\"}"}) {
    const auto snapshot = depth_snapshot_from_body(body, false);
    ASSERT_FALSE(snapshot.ok()) << body;
    EXPECT_EQ(snapshot.error().rfind("reply is not JSON: ", 0), 0u) << snapshot.error();
  }
}

TEST(DepthSnapshotReply, AMissingOrMalformedSideIsEmptyAndTheRestApplies) {
  // An object in place of the bids array leaves that side empty; the extra third element is
  // ignored and the "x" row is dropped.
  const auto snapshot = depth_snapshot_from_body(
      R"({"lastUpdateId":7,"bids":{"100":"1"},"asks":[["101.5","2","extra"],["x","1"]]})", false);
  ASSERT_TRUE(snapshot.ok()) << snapshot.error();
  EXPECT_TRUE(snapshot->bids.empty());
  EXPECT_EQ(snapshot->asks, (Levels{{101.5, 2.0}}));
}

// The reply is read in one pass over its text while the venue parsers read JSON values with
// parse_levels: both must keep and skip the same rows.
TEST(DepthSnapshotLevels, OnlyRowsOfTwoNumberTextsCount) {
  const std::string rows =
      R"([["100.5","2"],["100.4","3","x"],[100.3,4],["abc","1"],["100.2"],"100.1",null,)"
      R"(["1e2","-0.5"],[["1"],"2"],["1\u0030","2"],[" 1","2"],["7",{"q":"1"}],[],{},)"
      R"(["0.00000637","6500.00000000",[1,{"x":[]}]],["+5",".5"]])";
  const Levels expected{{100.5, 2.0}, {100.4, 3.0},         {100.0, -0.5},
                        {10.0, 2.0},  {0.00000637, 6500.0}, {5.0, 0.5}};
  EXPECT_EQ(parse_levels(boost::json::parse(rows).as_array()), expected);
  const auto snapshot = depth_snapshot_from_body(
      R"({"lastUpdateId":1,"bids":)" + rows + ",\"asks\":" + rows + "}", false);
  ASSERT_TRUE(snapshot.ok()) << snapshot.error();
  EXPECT_EQ(snapshot->bids, expected);
  EXPECT_EQ(snapshot->asks, expected);
}

TEST(DepthSnapshotLevels, RecordedRepliesReadAsTheirJsonValuesSay) {
  for (const char* name : {"BINANCE_FUTURES.http.0.0", "BINANCE.http.0.0"}) {
    const auto replies = recorded::rest_replies(name);
    // Without this check a missing recording would pass with nothing compared.
    ASSERT_FALSE(replies.empty()) << name << " not found in " << recorded::dir();
    for (const auto& reply : replies) {
      // The futures flag is set for both recordings, hence the minus one on either id below.
      const auto snapshot = depth_snapshot_from_body(reply.body, true);
      ASSERT_TRUE(snapshot.ok()) << snapshot.error();
      const auto whole = boost::json::parse(reply.body).as_object();
      EXPECT_EQ(snapshot->bids, parse_levels(whole.at("bids").as_array())) << reply.url;
      EXPECT_EQ(snapshot->asks, parse_levels(whole.at("asks").as_array())) << reply.url;
      EXPECT_EQ(snapshot->id, whole.at("lastUpdateId").as_int64() - 1) << reply.url;
      EXPECT_FALSE(snapshot->bids.empty());
    }
  }
}

TEST(ServerClock, OffsetIsServerTimeMinusTheRequestsMidpoint) {
  struct Case {
    std::int64_t server, sent, head, offset;
  };
  // First row: the midpoint of 500 and 700 is 600, and 950 - 600 = 350.
  const Case cases[] = {
      {950, 500, 700, 350},
      {950, 500, 701, 350},   // the half of the round trip drops its fraction
      {400, 500, 700, -200},  // the local clock is ahead
      {500, 500, 500, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clock_offset_ms(c.server, c.sent, c.head), c.offset)
        << c.server << " " << c.sent << " " << c.head;
  }
}

TEST(ServerClock, ReplyMustCarryAWholeServerTime) {
  const auto ok = server_time_from_body(R"({"serverTime":1626992741264})");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(*ok, 1626992741264);
  // 9223372036854775808 is one past the signed 64-bit range.
  for (const char* body : {R"({"serverTime":"1"})", R"({"serverTime":1.5})",
                           R"({"serverTime":9223372036854775808})", R"({})", "[]", "oops"}) {
    EXPECT_FALSE(server_time_from_body(body).ok()) << body;
  }
}

}  // namespace
}  // namespace ht::depth_snapshot_test
