// The position guard: its trail rules against the table of cases the pages' rules run too, the
// Position Manager's steps, and the routes over real HTTP with positions on the Binance stand-in
// and prints on its trade stream: no take-over inside a lease, a trail carried on once it runs
// out (the new stop accepted before the old one goes, or just after where Binance asks for it),
// records dropped with nothing sent once the position is not the one they were made for,
// break-even and the R-step trail, the ladder placed once.

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "app/runtime.h"
#include "net/clock.h"
#include "net/http_client.h"
#include "service/service.h"
#include "service/trading/drawdown_watcher.h"
#include "service/trading/guard_close.h"
#include "service/trading/guard_rules.h"
#include "test_values.h"
#include "testbed/testbed.h"
#include "testbed/wait.h"

namespace ht::service {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using testbed::kOne;
using testbed::binance::Product;

constexpr const char* kAnnKey = "AKEYaaaaaaaaaaaaaaaaaaaaaaaaaaaaZZ01";
constexpr const char* kAnnSecret = "SECRETssssssssssssssssssssssssssssssss1";
constexpr const char* kBobKey = "BKEYbbbbbbbbbbbbbbbbbbbbbbbbbbbbZZ02";
constexpr const char* kBobSecret = "SECRETtttttttttttttttttttttttttttttttt2";

std::optional<double> number_or_null(const json::value& v) {
  if (v.is_null()) return std::nullopt;
  return v.to_number<double>();
}

std::vector<std::optional<double>> gaps(const json::value& v) {
  std::vector<std::optional<double>> out;
  for (const auto& g : v.as_array()) out.push_back(number_or_null(g));
  return out;
}

std::vector<guard::Leg> legs(const json::value& v) {
  std::vector<guard::Leg> out;
  for (const auto& l : v.as_array()) {
    out.push_back({l.at("price").to_number<double>(), l.at("qty").to_number<double>()});
  }
  return out;
}

json::value read_json(const char* path) {
  std::ifstream in(path);
  return json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
}

TEST(GuardRules, DecideTrailAnswersTheSharedCasesAsThePagesDo) {
  const auto file = read_json(HT_TRAIL_CASES);
  const auto& cases = file.at("cases").as_array();
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.at("name").as_string()));
    const auto& r = c.at("record");
    const guard::TrailRecord record{
        std::string(r.at("side").as_string()), r.at("entry").to_number<double>(),
        number_or_null(r.at("slGap")), gaps(r.at("tpGaps")), r.at("tick").to_number<double>()};
    const auto& p = c.at("position");
    const guard::VenuePosition position{p.at("amt").to_number<double>(),
                                        p.at("entry").to_number<double>(),
                                        p.at("mark").to_number<double>()};
    const auto got =
        guard::decide_trail(record, position, number_or_null(c.at("stop")), legs(c.at("legs")));
    const auto& want = c.at("want");
    if (want.is_null()) {
      EXPECT_TRUE(std::holds_alternative<std::monostate>(got));
    } else if (want.as_object().contains("drop")) {
      EXPECT_TRUE(std::holds_alternative<guard::DropTrail>(got));
    } else {
      const auto* move = std::get_if<guard::MoveTrail>(&got);
      ASSERT_NE(move, nullptr);
      EXPECT_EQ(move->sl, number_or_null(want.at("sl")));
      const auto want_legs = legs(want.at("legs"));
      ASSERT_EQ(move->legs.size(), want_legs.size());
      for (std::size_t i = 0; i < want_legs.size(); ++i) {
        EXPECT_DOUBLE_EQ(move->legs[i].price, want_legs[i].price);
        EXPECT_DOUBLE_EQ(move->legs[i].qty, want_legs[i].qty);
      }
      EXPECT_EQ(move->tp_gaps, gaps(want.at("tpGaps")));
    }
  }
}

TEST(GuardRules, ThePositionManagerStepsTheStopByR) {
  struct Case {
    const char* what;
    guard::ManagedRecord record;
    double price;
    double resting;
    std::optional<double> stop;  // none: the stop stays
    bool be_done;
    double trailed_to_r;
    bool changes;
  };
  // A long from 100 with its stop at 95 (one R = 5), or a short from 100 with its stop at 105.
  const guard::ManagedRecord lng{"BUY", 100, 95, 1, 1, false, 0};
  const guard::ManagedRecord sht{"SELL", 100, 105, 1, 0.5, false, 0};
  const Case cases[] = {
      {"below break-even nothing moves", lng, 104.9, 95, {}, false, 0, false},
      {"at 1R the stop goes to the entry", lng, 105, 95, 100, true, 0, true},
      {"at 2R it goes one R behind", lng, 110, 95, 105, true, 2, true},
      {"a jump to 3.4R steps to 2R", lng, 117, 95, 110, true, 3, true},
      {"a level reached again moves nothing",
       {"BUY", 100, 95, 1, 1, true, 2},
       111,
       105,
       {},
       true,
       2,
       false},
      {"a stop already tighter only records the progress", lng, 105, 101, {}, true, 0, true},
      {"a short at 2R with half-R steps", sht, 90, 105, 95, true, 2, true},
      {"off at both levels", {"BUY", 100, 95, 0, 0, false, 0}, 150, 95, {}, false, 0, false},
      {"the trail alone steps from the entry",
       {"BUY", 100, 95, 0, 1, false, 0},
       110,
       95,
       105,
       false,
       2,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto step = guard::decide_manage(c.record, c.price, c.resting);
    ASSERT_EQ(step.has_value(), c.changes);
    if (!step) continue;
    EXPECT_EQ(step->stop, c.stop);
    EXPECT_EQ(step->be_done, c.be_done);
    EXPECT_DOUBLE_EQ(step->trailed_to_r, c.trailed_to_r);
  }
}

TEST(GuardRules, TheLadderIsMeasuredFromTheStopAndFlooredToTheStep) {
  const std::vector<guard::LadderRung> ladder{{1.5, 0.4}, {3, 0.3}, {5, 0.3}};
  const auto long_legs = guard::ladder_legs("BUY", 95, 5, ladder, 1, 0.001);
  ASSERT_EQ(long_legs.size(), 3u);
  EXPECT_DOUBLE_EQ(long_legs[0].price, 102.5);
  EXPECT_DOUBLE_EQ(long_legs[0].qty, 0.4);
  EXPECT_DOUBLE_EQ(long_legs[2].price, 120);
  const auto short_legs = guard::ladder_legs("SELL", 105, 5, ladder, -0.002, 0.001);
  // 40% of 0.002 floors to 0.0 and 30% too: nothing that small is sent.
  EXPECT_TRUE(short_legs.empty());
  const auto whole = guard::ladder_legs("SELL", 105, 5, {{2, 1}}, -3, 1);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_DOUBLE_EQ(whole[0].price, 95);
  EXPECT_DOUBLE_EQ(whole[0].qty, 3);
}

// The service's close is the row the terminal posts for the same fill: the entry the realized
// profit implies, the extId's cents rounded half up, the exit slippage against the price the close
// was decided at.
TEST(GuardClose, AClosingFillIsTheRowTheTerminalPosts) {
  struct Case {
    const char* what;
    const char* fill;
    std::optional<double> reference;
    const char* ext_id;
    const char* side;
    double entry;
    std::optional<double> slippage_usd;
  };
  const Case cases[] = {
      {"a long closed at a loss",
       R"({"side":"SELL","price":"97","qty":"1","realizedPnl":"-3","time":1700000003000})", 97.5,
       "t-BTCUSDT-1700000003000--300", "LONG", 100, 0.5},
      {"a short closed at a profit, half a cent rounded up",
       R"({"side":"BUY","price":"110","qty":"0.5","realizedPnl":"2.005","time":5})", std::nullopt,
       "t-BTCUSDT-5-201", "SHORT", 114.01, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto row = close_row("BTCUSDT", json::parse(c.fill), c.reference, 0);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->at("extId").as_string(), c.ext_id);
    EXPECT_EQ(row->at("side").as_string(), c.side);
    EXPECT_NEAR(row->at("entry").to_number<double>(), c.entry, 1e-9);
    if (c.slippage_usd) {
      EXPECT_DOUBLE_EQ(row->at("exitSlippageUsd").to_number<double>(), *c.slippage_usd);
    } else {
      EXPECT_TRUE(row->at("exitSlippageUsd").is_null());
    }
  }
  // A fill that realized nothing (an opening one) is no close.
  EXPECT_FALSE(close_row("BTCUSDT",
                         json::parse(R"({"side":"BUY","price":"1","qty":"1","realizedPnl":"0"})"),
                         std::nullopt, 0));
}

double to_double(testbed::Fixed v) { return static_cast<double>(v) / kOne; }

class PositionGuardTest : public testing::Test {
 protected:
  void SetUp() override {
    auto& b = testbed_.binance();
    b.add_account({kAnnKey, kAnnSecret, 100'000 * kOne, {}});
    b.add_account({kBobKey, kBobSecret, 100'000 * kOne, {}});
    b.add_symbol(Product::futures, {"BTCUSDT", "BTC", "USDT", kOne / 10, kOne / 1000, kOne / 1000});
    ASSERT_TRUE(testbed_.start().ok());
    mark("100");
    start();
    ann_ = account("ann");
    bob_ = account("bob");
  }

  void TearDown() override {
    service_.reset();
    testbed_.stop();
    runtime_.shutdown();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  void start() {
    ServiceOptions options;
    options.data_dir = dir_;
    ASSERT_TRUE(options.endpoints.apply_overrides(testbed_.endpoints_json()).ok());
    service_ = std::make_unique<Service>(runtime_.context(), clock_, options);
    ASSERT_TRUE(service_->start().ok());
  }

  testbed::Market& market() { return testbed_.binance().market(Product::futures); }
  void mark(const std::string& price) {
    market().set_mark("BTCUSDT", *testbed::parse_fixed(price));
  }

  net::HttpResponse send(const std::string& method, const std::string& target,
                         const std::string& token, std::string body = {}) {
    net::HttpHeaders headers{{"Content-Type", "application/json"}};
    if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
    testbed::Catch<net::NetResult<net::HttpResponse>> reply;
    http_.request({method, service_->origin() + target, std::move(headers), std::move(body), 15s},
                  reply.callback());
    auto got = reply.wait();
    if (!got || !got->ok()) {
      ADD_FAILURE() << "no answer to " << method << " " << target;
      return {};
    }
    return std::move(got->value());
  }

  json::value call(const std::string& method, const std::string& target, const std::string& token,
                   const json::value& body = nullptr, int status = 200) {
    auto r = send(method, target, token, body.is_null() ? "" : json::serialize(body));
    EXPECT_EQ(r.status, status) << method << " " << target << ": " << r.body;
    boost::system::error_code ec;
    auto parsed = json::parse(r.body, ec);
    return ec ? json::value(nullptr) : parsed;
  }

  std::string account(const std::string& login) {
    auto r = send("POST", "/login", "",
                  "callback=" + std::string(kCallbackEscaped) +
                      "&state=s&action=create&login=" + login + "&password=secret1");
    const auto location = std::string(r.header("Location").value_or(""));
    const auto start = location.find("token=");
    const auto end = location.find("&state=");
    EXPECT_NE(start, std::string::npos) << r.body;
    if (start == std::string::npos) return "";
    return location.substr(start + 6, end - start - 6);
  }

  // The account's key on the service, and a long of one BTC from `entry` with its stop at `stop`.
  void long_with_stop(const std::string& token, const char* key, const char* secret,
                      const char* entry, const char* stop) {
    call("PUT", "/account-key", token,
         json::object{{"exchange", "BINANCE"}, {"apiKey", key}, {"apiSecret", secret}});
    mark(entry);
    testbed::NewOrder buy;
    buy.account = key;
    buy.symbol = "BTCUSDT";
    buy.qty = kOne;
    ASSERT_TRUE(market().place(buy).ok());
    testbed::NewConditional sl;
    sl.account = key;
    sl.symbol = "BTCUSDT";
    sl.side = testbed::Side::sell;
    sl.trigger = *testbed::parse_fixed(stop);
    sl.close_position = true;
    ASSERT_TRUE(market().place_conditional(sl).ok());
  }

  std::vector<double> stops(const char* key) {
    std::vector<double> out;
    for (const auto& c : market().open_conditionals(key, "BTCUSDT")) {
      if (c.type == testbed::OrderType::stop_market) out.push_back(to_double(c.trigger));
    }
    return out;
  }

  json::object trail_body(double entry, double sl_gap) {
    return {{"symbol", "BTCUSDT"},     {"side", "BUY"}, {"entry", entry}, {"slGap", sl_gap},
            {"tpGaps", json::array{}}, {"tick", 0.1},   {"step", 0.001},  {"leaseMs", 15000}};
  }

  // The Position Manager with break-even at 1R, a step every 1R and no ladder.
  json::object manage_body() {
    return {{"symbol", "BTCUSDT"}, {"beAtR", 1},  {"trailStepR", 1},
            {"ladder", nullptr},   {"tick", 0.1}, {"step", 0.001}};
  }

  void print(const std::string& price) {
    auto& streams = testbed_.binance().streams(Product::futures);
    ASSERT_TRUE(testbed::wait_for([&] { return streams.subscribed("btcusdt@trade"); }));
    mark(price);
    streams.publish("btcusdt@trade", btc_trade(price));
  }

  ManualClock clock_{kNow};
  Runtime runtime_{2};
  testbed::Testbed testbed_{runtime_.context(), clock_};
  std::filesystem::path dir_ = std::filesystem::temp_directory_path() /
                               ("ht-guard-test-" + std::to_string(std::random_device{}()));
  std::unique_ptr<Service> service_;
  net::HttpClient http_ = *net::HttpClient::make(runtime_.context());
  std::string ann_;
  std::string bob_;
};

TEST_F(PositionGuardTest, RecordsBelongToTheirAccountAndOddRequestsAreRefused) {
  call("PUT", "/api/position-guard/trail", ann_, trail_body(100, 5));
  const auto mine = call("GET", "/api/position-guard/trail?symbol=BTCUSDT", ann_);
  EXPECT_EQ(json::serialize(mine.at("trail")),
            R"({"side":"BUY","entry":1E2,"slGap":5E0,"tpGaps":[]})");
  EXPECT_TRUE(call("GET", "/position-guard/trail?symbol=BTCUSDT", bob_).at("trail").is_null());
  // Bob's delete does not reach Ann's record.
  call("DELETE", "/position-guard/trail/BTCUSDT", bob_);
  EXPECT_FALSE(call("GET", "/position-guard/trail?symbol=BTCUSDT", ann_).at("trail").is_null());
  call("DELETE", "/position-guard/trail/BTCUSDT", ann_);
  EXPECT_TRUE(call("GET", "/position-guard/trail?symbol=BTCUSDT", ann_).at("trail").is_null());

  const auto manage = call("GET", "/position-guard/manage?symbol=BTCUSDT", ann_);
  EXPECT_EQ(
      json::serialize(manage),
      R"({"managed":[],"defaults":{"beAtR":1,"trailStepR":1,"ladder":[{"r":1.5E0,"w":4E-1},{"r":3,"w":3E-1},{"r":5,"w":3E-1}]}})");

  struct Bad {
    const char* method;
    const char* target;
    json::value body;
    int status;
  };
  auto with = [&](const char* key, json::value value) {
    auto b = trail_body(100, 5);
    b[key] = std::move(value);
    return json::value(b);
  };
  const Bad bad[] = {
      {"PUT", "/position-guard/trail", with("symbol", "btc/../x"), 400},
      {"PUT", "/position-guard/trail", with("side", "LONG"), 400},
      {"PUT", "/position-guard/trail", with("leaseMs", 0), 400},
      {"PUT", "/position-guard/trail", with("slGap", -1), 400},
      {"PUT", "/position-guard/trail", with("entry", "100"), 400},
      {"GET", "/position-guard/trail?symbol=BTC%27--", nullptr, 400},
      {"DELETE", "/position-guard/manage/a", nullptr, 400},
      {"PUT", "/position-guard/manage",
       json::object{
           {"symbol", "BTCUSDT"}, {"beAtR", 21}, {"trailStepR", 1}, {"tick", 0.1}, {"step", 0.001}},
       400},
      {"PUT", "/position-guard/manage",
       json::object{{"symbol", "BTCUSDT"},
                    {"beAtR", 1},
                    {"trailStepR", 1},
                    {"tick", 0.1},
                    {"step", 0.001},
                    {"ladder", json::array{json::object{{"r", 1}, {"w", 0.8}},
                                           json::object{{"r", 2}, {"w", 0.8}}}}},
       400},
      // No key on the service: nothing to manage with.
      {"PUT", "/position-guard/manage",
       json::object{{"symbol", "BTCUSDT"},
                    {"beAtR", 1},
                    {"trailStepR", 1},
                    {"tick", 0.1},
                    {"step", 0.001},
                    {"ladder", nullptr}},
       409},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(std::string(b.method) + " " + b.target);
    call(b.method, b.target, ann_, b.body, b.status);
  }
  EXPECT_EQ(send("GET", "/position-guard/trail?symbol=BTCUSDT", "").status, 401);
}

TEST_F(PositionGuardTest, ATrailIsTakenOverOnlyOnceItsLeaseHasRunOut) {
  long_with_stop(ann_, kAnnKey, kAnnSecret, "100", "95");
  long_with_stop(bob_, kBobKey, kBobSecret, "100", "95");
  call("PUT", "/position-guard/trail", ann_, trail_body(100, 5));
  // Bob's position is handed to the Position Manager, which acts on every print: once it has
  // acted on a print, Ann's trail has seen the same print inside its lease.
  call("PUT", "/position-guard/manage", bob_, manage_body());
  print("110");
  ASSERT_TRUE(testbed::wait_for([&] { return stops(kBobKey) == std::vector<double>{105}; }));
  EXPECT_EQ(stops(kAnnKey), std::vector<double>{95});
  // The progress is kept once the venue has the new stop.
  ASSERT_TRUE(testbed::wait_for([&] {
    return json::serialize(
               call("GET", "/position-guard/manage?symbol=BTCUSDT", bob_).at("managed")) ==
           R"([{"symbol":"BTCUSDT","beAtR":1E0,"trailStepR":1E0,"ladder":null,"beDone":true,"trailedToR":2E0}])";
  }));

  // A renewal 10 s in keeps the lease: at 24 s Bob's stop steps to 2R behind 3R and Ann's stays;
  // at 25 s the service trails Ann's.
  clock_.advance(10s);
  call("PUT", "/position-guard/trail", ann_, trail_body(100, 5));
  clock_.advance(14s);
  print("115");
  ASSERT_TRUE(testbed::wait_for([&] { return stops(kBobKey) == std::vector<double>{110}; }));
  EXPECT_EQ(stops(kAnnKey), std::vector<double>{95});
  clock_.advance(1s);
  // A print that comes while the service is still moving the stop is taken up after the move:
  // the stop ends at the later print's gap. One stop: the old one went once the new one rested.
  print("116");
  print("118");
  ASSERT_TRUE(testbed::wait_for([&] { return stops(kAnnKey) == std::vector<double>{113}; }));
  // A renewal takes the trail back at once.
  call("PUT", "/position-guard/trail", ann_, trail_body(100, 5));
  print("125");
  ASSERT_TRUE(testbed::wait_for([&] { return stops(kBobKey) == std::vector<double>{120}; }));
  EXPECT_EQ(stops(kAnnKey), std::vector<double>{113});
}

// Binance holds one closing stop per direction and refuses another beside it (-4130): the trail's
// new stop is then placed once the old one is gone.
TEST_F(PositionGuardTest, ATrailedStopTheVenueRefusesBesideTheOldOneReplacesItAfterIt) {
  long_with_stop(ann_, kAnnKey, kAnnSecret, "100", "95");
  call("PUT", "/position-guard/trail", ann_, trail_body(100, 5));
  clock_.advance(16s);  // the lease has run out: the service trails
  testbed::Fault refuse;
  refuse.method = "POST";
  refuse.path = "/fapi/v1/algoOrder";
  refuse.status = 400;
  refuse.body =
      R"({"code":-4130,"msg":"An open stop or take profit order with GTE and closePosition in the direction is existing."})";
  testbed_.faults().add(refuse);
  print("110");
  ASSERT_TRUE(testbed::wait_for([&] { return stops(kAnnKey) == std::vector<double>{105}; }))
      << stops(kAnnKey).size();
}

// The new stop rests, but the venue will not cancel the old one: the move says so in the
// account's actions instead of reading as a clean move, and both stops are left for the next step.
TEST_F(PositionGuardTest, AnOldStopTheVenueWillNotCancelIsReported) {
  long_with_stop(ann_, kAnnKey, kAnnSecret, "100", "95");
  // A reduce-only stop of the whole size, which a closing stop may rest beside: the new stop is
  // taken at once and only the cancel of the old one fails.
  market().cancel_all_conditionals(kAnnKey, "BTCUSDT");
  testbed::NewConditional sl;
  sl.account = kAnnKey;
  sl.symbol = "BTCUSDT";
  sl.side = testbed::Side::sell;
  sl.qty = kOne;
  sl.trigger = *testbed::parse_fixed("95");
  sl.reduce_only = true;
  ASSERT_TRUE(market().place_conditional(sl).ok());
  call("PUT", "/position-guard/trail", ann_, trail_body(100, 5));
  clock_.advance(16s);  // the lease has run out: the service trails
  testbed::Fault refuse;
  refuse.method = "DELETE";
  refuse.path = "/fapi/v1/algoOrder";
  refuse.status = 400;
  refuse.body = R"({"code":-1001,"msg":"Internal error; unable to process your request."})";
  testbed_.faults().add(refuse);
  print("110");
  json::array actions;
  ASSERT_TRUE(testbed::wait_for([&] {
    actions = call("GET", "/position-guard/actions", ann_).at("actions").as_array();
    return !actions.empty() && actions.front().at("kind") == "refusal";
  })) << json::serialize(actions);
  const std::string text(actions.front().at("text").as_string());
  EXPECT_TRUE(text.starts_with("trail: the old stop could not be cancelled: ")) << text;
  EXPECT_NE(text.find("unable to process"), std::string::npos) << text;
  auto resting = stops(kAnnKey);
  std::sort(resting.begin(), resting.end());
  EXPECT_EQ(resting, (std::vector<double>{95, 105}));
}

// A record whose position is gone is dropped. A position closed flat leaves nothing resting: its
// stop goes too, so that a new position on the coin does not inherit it. A new position in its
// place is another's: nothing is sent for it.
TEST_F(PositionGuardTest, ARecordOfAPositionThatIsGoneIsDroppedAndAFlatOneLeavesNoOrders) {
  struct Case {
    const char* what;
    const char* reentry;  // the price of a new long after the close, or none
  };
  for (const auto& c : {Case{"closed", nullptr}, Case{"entered again elsewhere", "102"}}) {
    SCOPED_TRACE(c.what);
    long_with_stop(ann_, kAnnKey, kAnnSecret, "100", "95");
    call("PUT", "/position-guard/trail", ann_, trail_body(100, 5));
    call("PUT", "/position-guard/manage", ann_, manage_body());
    ASSERT_EQ(
        call("GET", "/position-guard/manage?symbol=BTCUSDT", ann_).at("managed").as_array().size(),
        1u);
    testbed::NewOrder close;
    close.account = kAnnKey;
    close.symbol = "BTCUSDT";
    close.side = testbed::Side::sell;
    close.qty = kOne;
    close.reduce_only = true;
    ASSERT_TRUE(market().place(close).ok());
    if (c.reentry) {
      mark(c.reentry);
      testbed::NewOrder buy;
      buy.account = kAnnKey;
      buy.symbol = "BTCUSDT";
      buy.qty = kOne;
      ASSERT_TRUE(market().place(buy).ok());
    }
    const auto before = stops(kAnnKey);
    clock_.advance(16s);
    print("110");
    ASSERT_TRUE(testbed::wait_for([&] {
      return call("GET", "/position-guard/manage?symbol=BTCUSDT", ann_)
                 .at("managed")
                 .as_array()
                 .empty() &&
             call("GET", "/position-guard/trail?symbol=BTCUSDT", ann_).at("trail").is_null();
    }));
    if (c.reentry) {
      EXPECT_EQ(stops(kAnnKey), before);
    } else {
      ASSERT_TRUE(testbed::wait_for(
          [&] { return market().open_conditionals(kAnnKey, "BTCUSDT").empty(); }));
    }
    market().cancel_all_conditionals(kAnnKey, "BTCUSDT");
    testbed::NewOrder flat;
    flat.account = kAnnKey;
    flat.symbol = "BTCUSDT";
    flat.side = testbed::Side::sell;
    flat.qty = kOne;
    flat.reduce_only = true;
    if (c.reentry) {
      ASSERT_TRUE(market().place(flat).ok());
    }
  }
}

TEST_F(PositionGuardTest, TheManagerNeedsARestingStopAndPlacesItsLadderOnce) {
  call("PUT", "/account-key", ann_,
       json::object{{"exchange", "BINANCE"}, {"apiKey", kAnnKey}, {"apiSecret", kAnnSecret}});
  const json::object ask{{"symbol", "BTCUSDT"},
                         {"beAtR", 0.25},
                         {"trailStepR", 0},
                         {"ladder", json::array{json::object{{"r", 1.5}, {"w", 0.4}},
                                                json::object{{"r", 3}, {"w", 0.3}},
                                                json::object{{"r", 5}, {"w", 0.3}}}},
                         {"tick", 0.1},
                         {"step", 0.001}};
  EXPECT_EQ(call("PUT", "/position-guard/manage", ann_, ask, 409).at("error"),
            "no open position on BTCUSDT");
  testbed::NewOrder buy;
  buy.account = kAnnKey;
  buy.symbol = "BTCUSDT";
  buy.qty = kOne;
  ASSERT_TRUE(market().place(buy).ok());
  EXPECT_EQ(call("PUT", "/position-guard/manage", ann_, ask, 409).at("error"),
            "no stop rests on BTCUSDT: the Position Manager only tightens a resting stop");
  market().cancel_all_conditionals(kAnnKey, "BTCUSDT");
  testbed::NewConditional sl;
  sl.account = kAnnKey;
  sl.symbol = "BTCUSDT";
  sl.side = testbed::Side::sell;
  sl.trigger = 95 * kOne;
  sl.close_position = true;
  ASSERT_TRUE(market().place_conditional(sl).ok());
  testbed::NewConditional tp = sl;
  tp.type = testbed::OrderType::take_profit_market;
  tp.trigger = 130 * kOne;
  ASSERT_TRUE(market().place_conditional(tp).ok());

  // A ladder too fine for the position's size would only cancel its take profit: refused.
  auto fine = ask;
  fine["step"] = 1;
  EXPECT_EQ(call("PUT", "/position-guard/manage", ann_, fine, 409).at("error"),
            "the position of BTCUSDT is too small for the ladder's shares");
  EXPECT_EQ(market().open_conditionals(kAnnKey, "BTCUSDT").size(), 2u);
  EXPECT_TRUE(
      call("GET", "/position-guard/manage?symbol=BTCUSDT", ann_).at("managed").as_array().empty());

  call("PUT", "/position-guard/manage", ann_, ask);
  auto ladder = [&] {
    std::vector<std::pair<double, double>> out;
    for (const auto& o : market().open_orders(kAnnKey, "BTCUSDT")) {
      EXPECT_TRUE(o.reduce_only);
      EXPECT_EQ(o.side, testbed::Side::sell);
      out.emplace_back(to_double(o.price), to_double(o.qty));
    }
    return out;
  };
  const std::vector<std::pair<double, double>> want{{102.5, 0.4}, {110, 0.3}, {120, 0.3}};
  EXPECT_EQ(ladder(), want);
  // The ladder replaces the take profit; the stop stays.
  EXPECT_EQ(market().open_conditionals(kAnnKey, "BTCUSDT").size(), 1u);
  // A quarter R: the stop goes to the entry while the price stays below the first rung.
  print("101.5");
  ASSERT_TRUE(testbed::wait_for([&] { return stops(kAnnKey) == std::vector<double>{100}; }));
  EXPECT_EQ(ladder(), want);
}

// The drawdown watcher works on the risk copy the terminal posts: it closes a losing position by
// market once today's realized loss plus the open loss reaches the limit, also on a print that
// comes while no terminal posts; an account that did not switch it on is left alone.
TEST_F(PositionGuardTest, TheDrawdownWatcherClosesALosingPositionOnceTheDayLossReachesTheLimit) {
  long_with_stop(ann_, kAnnKey, kAnnSecret, "100", "80");
  long_with_stop(bob_, kBobKey, kBobSecret, "100", "80");
  const auto held = [this](const char* key) {
    const auto account = market().account(key);
    const auto it = account->positions.find("BTCUSDT");
    return it == account->positions.end() ? 0.0 : to_double(it->second.amount);
  };
  const auto copy = [](bool enabled, double realized) {
    return json::object{{"enabled", enabled},
                        {"dailyLossLimitUsd", 100},
                        {"realizedLossTodayUsd", realized},
                        {"lockedUntilMs", nullptr},
                        {"tiltLockedUntilMs", nullptr},
                        {"autoBeAtR", 0},
                        {"autoTrailStepR", 0}};
  };
  call("POST", "/trade-guard/risk-state", bob_, copy(false, 500), 204);
  // 90 lost today and the position flat: under the limit, so the watcher only follows its symbol.
  call("POST", "/trade-guard/risk-state", ann_, copy(true, 90), 204);
  print("95");
  EXPECT_DOUBLE_EQ(held(kAnnKey), 1);
  // 90 + 11 open: the limit is reached on a print, with no terminal posting.
  print("89");
  ASSERT_TRUE(testbed::wait_for([&] { return held(kAnnKey) == 0; }));
  EXPECT_DOUBLE_EQ(held(kBobKey), 1);
}

// Today's realized loss counts only on the UTC day it was posted, as the terminal's gate starts
// each day at zero: with 35 lost of a 40 limit, a copy from today closes at the first print that
// adds 5 of open loss (94); a copy from yesterday waits until the open loss alone reaches 40 (59).
TEST_F(PositionGuardTest, TheDrawdownWatcherCountsTheRealizedLossOnlyOnItsOwnDay) {
  struct Case {
    const char* name;
    std::chrono::hours posted_ago;
    double closed_at;
  };
  const Case cases[] = {{"posted today", 0h, 94}, {"posted yesterday", 24h, 59}};
  auto& faults = testbed_.faults();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    long_with_stop(ann_, kAnnKey, kAnnSecret, "100", "50");
    const auto trades_before = market().account(kAnnKey)->trades.size();
    call("POST", "/trade-guard/risk-state", ann_,
         json::object{{"enabled", true},
                      {"dailyLossLimitUsd", 40},
                      {"realizedLossTodayUsd", 35},
                      {"lockedUntilMs", nullptr},
                      {"tiltLockedUntilMs", nullptr},
                      {"autoBeAtR", 0},
                      {"autoTrailStepR", 0}},
         204);
    print("100");
    clock_.advance(c.posted_ago);
    print("94");
    // Unless it closed at 94: the account's looks run one after another and each reads the
    // positions at most twice (once more to close), so after four more reads the look at 94, one
    // still running before it and any close they made are over, and the price may move on. (A
    // close at 94 here leaves nothing to follow, and the next print finds no subscriber.)
    if (c.closed_at != 94) {
      for (int i = 0; i < 4; ++i) {
        testbed::Fault hold;
        hold.method = "GET";
        hold.path = "/fapi/v2/positionRisk";
        hold.action = testbed::Fault::Action::hold;
        faults.add(hold);
        print("94");
        ASSERT_TRUE(testbed::wait_for([&] { return faults.held() == 1; }));
        faults.release();
      }
      print("59");
    }
    ASSERT_TRUE(testbed::wait_for(
        [&] { return market().account(kAnnKey)->trades.size() > trades_before; }));
    const auto close = market().account(kAnnKey)->trades.back();
    EXPECT_EQ(close.side, testbed::Side::sell);
    EXPECT_DOUBLE_EQ(to_double(close.fill.price), c.closed_at);
    EXPECT_DOUBLE_EQ(to_double(close.fill.qty), 1);
  }
}

// The watcher follows the account itself: a position opened after the terminal's last copy, with
// no terminal and no print of its symbol, is read at the next poll and closed once its loss passes
// the limit. The close leaves none of the position's orders resting (an entry order rests on),
// reaches the journal once however often the watcher looks again, and every action is one
// "[guard]" line and a row of the account's actions.
TEST_F(PositionGuardTest, TheDrawdownWatcherClosesAPositionOpenedAfterTheLastCopyWithinOnePoll) {
  call("PUT", "/account-key", ann_,
       json::object{{"exchange", "BINANCE"}, {"apiKey", kAnnKey}, {"apiSecret", kAnnSecret}});
  call("POST", "/trade-guard/risk-state", ann_,
       json::object{{"enabled", true},
                    {"dailyLossLimitUsd", 2},
                    {"realizedLossTodayUsd", 0},
                    {"lockedUntilMs", nullptr},
                    {"tiltLockedUntilMs", nullptr},
                    {"autoBeAtR", 0},
                    {"autoTrailStepR", 0}},
       204);
  // The terminal is gone; a long with its whole bracket is opened at the venue.
  mark("100");
  testbed::NewOrder buy;
  buy.account = kAnnKey;
  buy.symbol = "BTCUSDT";
  buy.qty = kOne;
  ASSERT_TRUE(market().place(buy).ok());
  testbed::NewConditional sl;
  sl.account = kAnnKey;
  sl.symbol = "BTCUSDT";
  sl.side = testbed::Side::sell;
  sl.trigger = 80 * kOne;
  sl.close_position = true;
  ASSERT_TRUE(market().place_conditional(sl).ok());
  for (const int price : {110, 120, 130}) {
    testbed::NewConditional tp;
    tp.account = kAnnKey;
    tp.symbol = "BTCUSDT";
    tp.side = testbed::Side::sell;
    tp.type = testbed::OrderType::take_profit_market;
    tp.trigger = price * kOne;
    if (price == 130) {
      tp.close_position = true;
    } else {
      tp.qty = kOne / 4;
      tp.reduce_only = true;
    }
    ASSERT_TRUE(market().place_conditional(tp).ok());
  }
  testbed::NewOrder ladder;
  ladder.account = kAnnKey;
  ladder.symbol = "BTCUSDT";
  ladder.side = testbed::Side::sell;
  ladder.type = testbed::OrderType::limit;
  ladder.price = 125 * kOne;
  ladder.qty = kOne / 4;
  ladder.reduce_only = true;
  ASSERT_TRUE(market().place(ladder).ok());
  testbed::NewOrder entry;
  entry.account = kAnnKey;
  entry.symbol = "BTCUSDT";
  entry.type = testbed::OrderType::limit;
  entry.price = 50 * kOne;
  entry.qty = kOne;
  ASSERT_TRUE(market().place(entry).ok());
  const auto held = [this] {
    const auto account = market().account(kAnnKey);
    const auto it = account->positions.find("BTCUSDT");
    return it == account->positions.end() ? 0.0 : to_double(it->second.amount);
  };

  testing::internal::CaptureStderr();
  mark("97");  // 3 USD open loss against a limit of 2; no print
  EXPECT_DOUBLE_EQ(held(), 1);
  clock_.advance(DrawdownWatcher::kPoll);
  const bool closed = testbed::wait_for([&] { return held() == 0; });
  const bool cleared = testbed::wait_for([&] {
    return market().open_conditionals(kAnnKey, "BTCUSDT").empty() &&
           market().open_orders(kAnnKey, "BTCUSDT").size() == 1;
  });
  const bool logged = testbed::wait_for([&] {
    return call("GET", "/position-guard/actions", ann_).at("actions").as_array().size() == 6;
  });
  // Two more polls find nothing to do and post nothing again.
  for (int i = 0; i < 2; ++i) {
    clock_.advance(DrawdownWatcher::kPoll);
  }
  const auto actions = call("GET", "/position-guard/actions", ann_).at("actions");
  const auto lines = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(closed);
  ASSERT_TRUE(cleared) << market().open_conditionals(kAnnKey, "BTCUSDT").size();
  ASSERT_TRUE(logged) << json::serialize(actions);
  const auto rest = market().open_orders(kAnnKey, "BTCUSDT");
  EXPECT_EQ(to_double(rest.front().price), 50);  // the entry

  const auto trades = call("GET", "/trades", ann_).at("trades").as_array();
  ASSERT_EQ(trades.size(), 1u) << json::serialize(trades);
  const auto& row = trades.front().as_object();
  const auto fill_time = market().account(kAnnKey)->trades.back().time;
  EXPECT_EQ(std::string(row.at("extId").as_string()),
            "t-BTCUSDT-" + std::to_string(fill_time) + "--300");
  EXPECT_EQ(row.at("side"), "LONG");
  EXPECT_DOUBLE_EQ(row.at("entry").to_number<double>(), 100);
  EXPECT_DOUBLE_EQ(row.at("exit").to_number<double>(), 97);
  EXPECT_DOUBLE_EQ(row.at("pnlUsd").to_number<double>(), -3);
  EXPECT_EQ(row.at("closeTime").to_number<std::int64_t>(), fill_time);

  // Newest first: the close, then the four conditional orders and the ladder's limit.
  const auto& list = actions.as_array();
  EXPECT_EQ(list.back().at("kind"), "close");
  EXPECT_EQ(list.back().at("text"),
            "closed 1 at market at 97: the day's loss of 3 USD reached the daily limit of 2 USD");
  for (std::size_t i = 0; i + 1 < list.size(); ++i) EXPECT_EQ(list[i].at("kind"), "cancel");
  EXPECT_EQ(list.back().at("t").to_number<std::int64_t>(),
            kNow + std::chrono::milliseconds(DrawdownWatcher::kPoll).count());
  int close_lines = 0;
  int cancel_lines = 0;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("[guard] ")) continue;
    const auto entry = json::parse(line.substr(8)).as_object();
    EXPECT_EQ(entry.at("symbol"), "BTCUSDT");
    close_lines += entry.at("action") == "close";
    cancel_lines += entry.at("action") == "cancel";
    if (entry.at("action") == "close") {
      EXPECT_DOUBLE_EQ(entry.at("qty").to_number<double>(), 1);
      EXPECT_DOUBLE_EQ(entry.at("price").to_number<double>(), 97);
    }
  }
  EXPECT_EQ(close_lines, 1) << lines;
  EXPECT_EQ(cancel_lines, 5) << lines;
}

// A stop the trail or the Position Manager moved that fills at the venue leaves the position's
// targets resting; the guard's next look finds the position flat and cancels them.
TEST_F(PositionGuardTest, AStopTheGuardMovedThatFillsLeavesNoTargetsBehind) {
  for (const bool trail : {true, false}) {
    SCOPED_TRACE(trail ? "trail" : "Position Manager");
    long_with_stop(ann_, kAnnKey, kAnnSecret, "100", "95");
    testbed::NewConditional tp;
    tp.account = kAnnKey;
    tp.symbol = "BTCUSDT";
    tp.side = testbed::Side::sell;
    tp.type = testbed::OrderType::take_profit_market;
    tp.trigger = 130 * kOne;
    tp.qty = kOne / 2;
    tp.reduce_only = true;
    ASSERT_TRUE(market().place_conditional(tp).ok());
    if (trail) {
      call("PUT", "/position-guard/trail", ann_, trail_body(100, 5));
      clock_.advance(16s);
    } else {
      call("PUT", "/position-guard/manage", ann_, manage_body());
    }
    print("110");
    ASSERT_TRUE(testbed::wait_for([&] { return stops(kAnnKey) == std::vector<double>{105}; }));
    print("104");  // the stop at 105 fills
    ASSERT_TRUE(
        testbed::wait_for([&] { return market().open_conditionals(kAnnKey, "BTCUSDT").empty(); }));
    json::array actions;
    ASSERT_TRUE(testbed::wait_for([&] {
      actions = call("GET", "/position-guard/actions", ann_).at("actions").as_array();
      return !actions.empty() && actions.front().at("kind") == "cancel";
    }));
    EXPECT_EQ(actions.front().at("text"),
              "cancelled TAKE_PROFIT_MARKET at 130: the position is flat");
    bool moved = false;
    for (const auto& a : actions) {
      moved =
          moved || a.at("text").as_string() ==
                       std::string(trail ? "trail" : "Position Manager") + ": stop moved 95 → 105";
    }
    EXPECT_TRUE(moved) << json::serialize(actions);
    EXPECT_TRUE(call("GET", "/position-guard/manage?symbol=BTCUSDT", ann_)
                    .at("managed")
                    .as_array()
                    .empty());
  }
}

}  // namespace
}  // namespace ht::service
