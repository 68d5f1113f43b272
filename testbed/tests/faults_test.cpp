// Scripted faults reach a real client as the failures a trader's order path must survive.

#include "stand_in_fixture.h"

namespace ht::testbed {
namespace {

using FaultPlan = StandInTest;
using net::Failure;

TEST_F(FaultPlan, EachFaultReachesTheClientAndAnOrderStandsExactlyWhenCommitted) {
  struct Case {
    const char* id;
    Fault fault;
    std::optional<Failure> failure;  // or an answer with `status`
    int status;
    bool order_stands;
  };
  auto fault = [](Fault::Action action, bool commit) {
    Fault f;
    f.scope = binance::kFuturesScope;
    f.method = "POST";
    f.path = "/fapi/v1/order";
    f.action = action;
    f.commit = commit;
    return f;
  };
  auto answer = [&](int status, const char* type, const char* body, bool commit) {
    auto f = fault(Fault::Action::respond, commit);
    f.status = status;
    f.content_type = type;
    f.body = body;
    return f;
  };
  auto delayed = fault(Fault::Action::delay, true);
  delayed.delay = 50ms;
  const Case cases[] = {
      {"accepted-then-silent", fault(Fault::Action::hold, true), Failure::timed_out, 0, true},
      {"dropped", fault(Fault::Action::hold, false), Failure::timed_out, 0, false},
      {"accepted-then-reset", fault(Fault::Action::reset, true), Failure::other, 0, true},
      {"closed-unanswered", fault(Fault::Action::close, false), Failure::other, 0, false},
      {"accepted-then-503",
       answer(503, "application/json",
              R"({"code":-1007,"msg":"Timeout waiting for response from backend server. Send )"
              R"(status unknown; execution status unknown."})",
              true),
       std::nullopt, 503, true},
      {"proxy-page", answer(502, "text/html", "<html><body>Bad Gateway</body></html>", false),
       std::nullopt, 502, false},
      {"slow", delayed, std::nullopt, 200, true},
  };
  for (const auto& c : cases) {
    testbed_.faults().add(c.fault);
    auto r = send_signed("POST", Product::futures, "/fapi/v1/order",
                         std::string("symbol=BTCUSDT&side=BUY&type=MARKET&quantity=0.001&"
                                     "newClientOrderId=") +
                             c.id,
                         300ms);
    if (c.failure) {
      ASSERT_FALSE(r.ok()) << c.id;
      EXPECT_EQ(r.kind(), *c.failure) << c.id << ": " << r.error();
      EXPECT_TRUE(r.error().starts_with("network: ")) << r.error();
    } else {
      ASSERT_TRUE(r.ok()) << c.id << ": " << r.error();
      EXPECT_EQ(r->status, c.status) << c.id;
    }
    // A client that looks its order up afterwards learns whether it stands.
    auto lookup = send_signed("GET", Product::futures, "/fapi/v1/order",
                              std::string("symbol=BTCUSDT&origClientOrderId=") + c.id);
    if (c.order_stands) {
      EXPECT_EQ(expect_json(lookup).at("status"), "FILLED") << c.id;
    } else {
      EXPECT_EQ(binance_error(lookup), std::make_pair(400, std::int64_t{-2013})) << c.id;
    }
  }
}

TEST_F(FaultPlan, AWithheldDepthSnapshotIsAnsweredWhenReleasedWithTheBookOfThatMoment) {
  Fault hold;
  hold.scope = binance::kFuturesScope;
  hold.path = "/fapi/v1/depth";
  hold.action = Fault::Action::hold;
  testbed_.faults().add(hold);
  Catch<net::NetResult<net::HttpResponse>> reply;
  http_.request({"GET", origin(Product::futures) + "/fapi/v1/depth?symbol=BTCUSDT&limit=5"},
                reply.callback());
  ASSERT_TRUE(wait_for([&] { return testbed_.faults().held(binance::kFuturesScope) == 1; }));
  testbed_.binance().set_depth(Product::futures, "BTCUSDT",
                               R"({"lastUpdateId":77,"E":1,"T":1,"bids":[["29999.9","1"]],)"
                               R"("asks":[["30000.1","2"]]})");
  EXPECT_EQ(testbed_.faults().release(binance::kFuturesScope, "/fapi/v1/depth"), 1);
  auto got = reply.wait();
  ASSERT_TRUE(got);
  const auto book = expect_json(*got);
  EXPECT_EQ(book.at("lastUpdateId"), 77);
  EXPECT_EQ(book.at("bids").at(0).at(0), "29999.9");
  // The fault was used up: the next snapshot comes at once.
  expect_json(send("GET", Product::futures, "/fapi/v1/depth?symbol=BTCUSDT&limit=5"));
}

TEST_F(FaultPlan, FaultsMatchTheirServerMethodAndPathAndCountTheirUses) {
  Fault busy;
  busy.scope = binance::kFuturesScope;
  busy.method = "GET";
  busy.path = "/fapi/v1/time";
  busy.status = 503;
  busy.body = "{}";
  busy.times = 2;
  testbed_.faults().add(busy);
  EXPECT_EQ(send("GET", Product::spot, "/api/v3/time")->status, 200);              // another server
  EXPECT_EQ(send("GET", Product::futures, "/fapi/v1/exchangeInfo")->status, 200);  // another path
  EXPECT_EQ(send("GET", Product::futures, "/fapi/v1/time")->status, 503);
  EXPECT_EQ(send("GET", Product::futures, "/fapi/v1/time")->status, 503);
  EXPECT_EQ(send("GET", Product::futures, "/fapi/v1/time")->status, 200);
}

}  // namespace
}  // namespace ht::testbed
