// Shared trade ideas over real HTTP with a temporary database, the venue the Binance stand-in:
// every route's refusals, private ideas kept from other accounts, the author-only edit and
// removal and the administrators' delete, an id another idea holds, one vote per account, the
// checked markup, and the outcome tracked on the stand-in's candles into the author's record.
// The outcome rules themselves run over fixed candles.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cmath>
#include <string>
#include <vector>

#include "service/situations/situation_outcome.h"
#include "service_on_stand_ins.h"
#include "testbed/fixed.h"

namespace ht::service {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using testbed::binance::Product;

// Bar length in milliseconds, the unit of the bar open times and posting times here, so minute
// offsets are multiplied by it before they are added to a time.
constexpr std::int64_t kMinute = 60'000;

// ---- the outcome over fixed candles ----

struct OutcomeCase {
  // Shown through SCOPED_TRACE when an expectation fails, since all the cases run inside one test.
  const char* name;
  // Passed unchanged to advance_outcome; several cases share one plan, so a case differs from its
  // neighbours mainly in its bars.
  SituationPlan plan;
  std::vector<OutcomeBar> bars;  // open times in minutes after the first tracked bar
  bool entered;
  // Number of targets reached so far, which can be above zero while the idea is still open or when
  // it later ends at its stop.
  int tps_hit;
  bool closed;
  // Empty while the idea is open. It names the best level reached, whereas the reason below names
  // what ended the idea: a plan that reached its first target and was then stopped has "TP1" here
  // and "STOP" there.
  const char* result;
  const char* reason;
  // Result in units of the entry-to-stop distance. Empty means that no value may be reported,
  // which holds both for an open idea and for one that closed without an entry; a zero is a real
  // result.
  std::optional<double> realized_r;
  std::optional<double> pnl_pct;
};

// Each case replays its bars from fresh progress through advance_outcome in a single call, with no
// service, clock or database involved, so a failure here points at the outcome rules alone.
TEST(SituationOutcome, FollowsEntryTargetsAndStopOverFixedCandles) {
  constexpr std::int64_t kPosted = 1'700'000'030'000;  // half a minute into a bar
  // Minute 0 is the first bar that counts for the plan, and the prices come in the order high,
  // low, close. There is no open price, so a bar cannot say which of its extremes came first; the
  // cases below fix how such ties are settled.
  const auto at = [](std::int64_t minute, double high, double low, double close) {
    return OutcomeBar{first_tracked_bar(kPosted) + minute * kMinute, high, low, close};
  };
  // The risk is 100 - 90 = 10, so the targets are worth 1 and 3 units of risk, or 10 and 30
  // percent of the entry.
  const SituationPlan long_two{true, 100, 90, {110, 130}, kPosted};
  // A short mirrors the comparisons: the stop lies above the entry and is checked against highs,
  // the target lies below and is checked against lows.
  const SituationPlan short_one{false, 100, 110, {90}, kPosted};
  // The entry window counted in bars, so that a bar can be placed exactly at its end without
  // walking through the minutes between.
  const std::int64_t window = kEntryWindowMs / kMinute;
  // Each target closes an equal share of the position. With both targets reached the result is (1
  // + 3) / 2 = 2 units of risk and (10 + 30) / 2 = 20 percent. With the first target and then the
  // stop it is (1 - 1) / 2 = 0 on both measures. A bar that touches both stop and target counts as
  // a stop, the worse reading. The bar of the entry can stop the idea but reaches no target,
  // because its high may have come before the entry.
  const std::vector<OutcomeCase> cases = {
      {"pending while the entry has not traded",
       long_two,
       {at(0, 108, 104, 105), at(1, 107, 101, 102)},
       false,
       0,
       false,
       "",
       "",
       {},
       {}},
      {"entry, then the first target",
       long_two,
       {at(0, 104, 99, 103), at(1, 112, 103, 111)},
       true,
       1,
       false,
       "",
       "",
       {},
       {}},
      {"first target, then the stop: the rest closes at the stop",
       long_two,
       {at(0, 104, 99, 103), at(1, 112, 103, 111), at(2, 100, 89, 89)},
       true,
       1,
       true,
       "TP1",
       "STOP",
       0.0,
       0.0},
      {"every target",
       long_two,
       {at(0, 104, 99, 103), at(1, 112, 103, 111), at(2, 131, 111, 130)},
       true,
       2,
       true,
       "TP2",
       "TP",
       2.0,
       20.0},
      {"stop first when one bar reaches the stop and a target",
       long_two,
       {at(0, 104, 99, 103), at(1, 131, 89, 100)},
       true,
       0,
       true,
       "STOP",
       "STOP",
       -1.0,
       -10.0},
      {"the entry bar reaching the stop",
       long_two,
       {at(0, 101, 85, 88)},
       true,
       0,
       true,
       "STOP",
       "STOP",
       -1.0,
       -10.0},
      {"the entry bar checks no target",
       long_two,
       {at(0, 131, 99, 120)},
       true,
       0,
       false,
       "",
       "",
       {},
       {}},
      {"no entry in time",
       long_two,
       {at(0, 108, 104, 105), at(window, 108, 104, 105)},
       false,
       0,
       true,
       "NO_ENTRY",
       "NO_ENTRY",
       {},
       {}},
      {"a short: entry, then its target",
       short_one,
       {at(0, 101, 99, 100), at(1, 95, 89, 90)},
       true,
       1,
       true,
       "TP1",
       "TP",
       1.0,
       10.0},
      {"a short stopped above",
       short_one,
       {at(0, 101, 99, 100), at(1, 111, 99, 108)},
       true,
       0,
       true,
       "STOP",
       "STOP",
       -1.0,
       -10.0},
      {"the bar of the posting minute does not count",
       long_two,
       {{first_tracked_bar(kPosted) - kMinute, 104, 99, 103}},
       false,
       0,
       false,
       "",
       "",
       {},
       {}},
  };
  // No progress is carried from one case to the next, so the cases can be reordered or extended
  // freely.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SituationProgress start;
    // The cursor sits one bar before the first tracked one, so minute 0 is the first bar accepted.
    // The last case offers a bar exactly at the cursor: its low of 99 would trigger the entry at
    // 100, yet it has to be ignored.
    start.last_bar_ms = first_tracked_bar(kPosted) - kMinute;
    const auto p = advance_outcome(c.plan, start, c.bars);
    EXPECT_EQ(p.entered_ms.has_value(), c.entered);
    EXPECT_EQ(p.tps_hit, c.tps_hit);
    EXPECT_EQ(p.closed, c.closed);
    EXPECT_EQ(p.result, c.result);
    EXPECT_EQ(p.close_reason, c.reason);
    // This has to be an ASSERT: the value is dereferenced just below, and reading an empty
    // optional is undefined. A mismatch therefore ends the whole test, leaving the later cases
    // unrun.
    ASSERT_EQ(p.realized_r.has_value(), c.realized_r.has_value());
    if (c.realized_r) {
      // The tolerance absorbs floating-point rounding in the averaged shares.
      EXPECT_NEAR(*p.realized_r, *c.realized_r, 1e-9);
    }
    ASSERT_EQ(p.pnl_pct.has_value(), c.pnl_pct.has_value());
    if (c.pnl_pct) {
      EXPECT_NEAR(*p.pnl_pct, *c.pnl_pct, 1e-9);
    }
  }
}

// Progress returned by one call is fed into the next, the way repeated rounds over overlapping
// candle pages would use it; last_bar_ms is what separates read bars from new ones.
TEST(SituationOutcome, TakesEachBarOnceAcrossRounds) {
  constexpr std::int64_t kPosted = 1'700'000'000'000;
  const SituationPlan plan{true, 100, 90, {110, 130}, kPosted};
  const auto first = first_tracked_bar(kPosted);
  SituationProgress p;
  p.last_bar_ms = first - kMinute;
  // The first bar's low of 99 fills the entry at 100, and the second bar's high of 112 reaches the
  // target at 110 but not the one at 130.
  p = advance_outcome(plan, p, {{first, 104, 99, 103}, {first + kMinute, 112, 103, 111}});
  ASSERT_EQ(p.tps_hit, 1);
  // The next round's page overlaps the last one: the bar that reached the first target must not
  // count again, and the one after it is read.
  p = advance_outcome(plan, p,
                      {{first + kMinute, 112, 103, 111}, {first + 2 * kMinute, 115, 112, 114}});
  // The new bar peaks at 115, below the second target at 130, so the only way to a higher count
  // would be to take the repeated bar again.
  EXPECT_EQ(p.tps_hit, 1);
  // The cursor ends on the newest bar of the page, and the current price below is that bar's
  // close.
  EXPECT_EQ(p.last_bar_ms, first + 2 * kMinute);
  EXPECT_EQ(p.current, 114);
}

// ---- the routes ----

class SituationsTest : public ServiceOnStandIns {
 protected:
  // Order matters: the venue's symbol and price and the administrator list are in place before the
  // base class sets up, and the tokens are asked for only afterwards. A setting changed later
  // needs a restart, as the test of the caps does with its limits.
  void SetUp() override {
    auto& b = testbed_.binance();
    b.add_symbol(Product::futures,
                 {"BTCUSDT", "BTC", "USDT", *testbed::parse_fixed("0.1"),
                  *testbed::parse_fixed("0.001"), *testbed::parse_fixed("0.001"), 0});
    mark("100");
    // The login "dev" becomes the administrator, which is why the token from dev_token() is the
    // one stored in admin_; bob and carol stay ordinary users.
    admin_logins_ = {"dev"};
    ServiceOnStandIns::SetUp();
    admin_ = dev_token();
    bob_ = other_token("bob");
    carol_ = other_token("carol");
  }

  // Moves the futures price. Candles are drawn flat at this price, so moving it and then the clock
  // is how the tests bring an idea to its entry, target or stop.
  void mark(const char* price) {
    testbed_.binance().market(Product::futures).set_mark("BTCUSDT", *testbed::parse_fixed(price));
  }

  // Creates an idea that is expected to be accepted and returns it as the service answered. The
  // check is an EXPECT because gtest's ASSERT cannot be used in a function that returns a value;
  // after a refusal the lookup of "situation" throws and ends the test. Refusals are therefore
  // tested with send() directly.
  json::object post(const std::string& token, const std::string& body) {
    const auto r = send("POST", "/situations", token, body);
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body).at("situation").as_object();
  }

  // A body that is not JSON comes back as null instead of throwing, so the call also serves as a
  // bare status check with its result ignored. Looking up a key in that null throws, which stops a
  // test that needed the content.
  json::value get(const std::string& target, const std::string& token, int status = 200) {
    const auto r = send("GET", target, token);
    EXPECT_EQ(r.status, status) << target << " " << r.body;
    boost::system::error_code ec;
    auto body = json::parse(r.body, ec);
    return ec ? json::value(nullptr) : body;
  }

  // Keeps the order in which the service lists the ideas, so comparing the result checks the
  // sorting as well as who may see what.
  std::vector<std::string> feed_ids(const std::string& token) {
    std::vector<std::string> ids;
    const auto feed = get("/situations", token);
    for (const auto& s : feed.at("situations").as_array()) {
      ids.emplace_back(s.at("id").as_string());
    }
    return ids;
  }

  // The idea as `token` reads it, once `ready` holds for it.
  json::object until(const std::string& id, const std::string& token,
                     const std::function<bool(const json::object&)>& ready) {
    json::object last;
    // Tracking runs in the background, so its effects are polled for rather than expected right
    // after a clock step. An answer other than 200 counts as not ready yet. On a timeout the last
    // idea seen is printed, which shows how far it had come.
    EXPECT_TRUE(testbed::wait_for([&] {
      const auto r = send("GET", "/situations/" + id, token);
      if (r.status != 200) return false;
      last = json::parse(r.body).at("situation").as_object();
      return ready(last);
    })) << json::serialize(last);
    // After a timeout this is the last state read, or an empty object if no read succeeded, so a
    // caller's lookups may then throw on top of the failure already recorded.
    return last;
  }

  // Session tokens, not names: an empty string in their place is how the tests send a request
  // without an account.
  std::string admin_, bob_, carol_;
};

// Valid and public, and without an id, so each post of it makes a separate idea under an id the
// service chooses. Tests rely on its two targets, 110 and 130, for the result "TP2".
constexpr const char* kPlan =
    R"({"symbol":"BTCUSDT","side":"LONG","entry":100,"sl":90,"tps":[110,130],"title":"Range low",)"
    R"("summary":"Bid at the low","tags":["long","bounce off zone"],"isPublic":true})";

// One public idea of bob's is the target of the whole table. Since every request must be refused,
// the rows do not depend on each other, and the idea is compared at the end to show that nothing
// slipped through.
TEST_F(SituationsTest, RefusesCallersBodiesAndPathsOutsideTheRules) {
  const auto id = std::string(post(bob_, kPlan).at("id").as_string());
  const std::string long_title(141, 'x');
  // Eleven tags, each short enough on its own, so it is their number that gets refused.
  const std::string many_tags = R"(["a","b","c","d","e","f","g","h","i","j","k"])";
  struct Case {
    const char* method;
    std::string target;
    std::string token;
    std::string body;
    int status;
  };
  // Supplies the required fields with good values so that the added one is the only reason for a
  // refusal. Passing "sl":-5 gives a body ending in "title":"t","sl":-5}. The argument must be
  // bare key and value pairs, without braces or a leading comma.
  const auto plan_with = [](const std::string& fields) {
    return R"({"symbol":"BTCUSDT","side":"LONG","entry":100,"title":"t",)" + fields + "}";
  };
  // The last rows separate two kinds of removal: the plain DELETE belongs to the author alone, so
  // even an administrator gets 403, while hard=1 belongs to administrators alone, so even the
  // author gets 403. Carol's 403 instead of 404 is right because this idea is public and she can
  // already see it.
  const std::vector<Case> cases = {
      {"GET", "/situations", "", "", 401},
      {"POST", "/situations", "", kPlan, 401},
      {"GET", "/situations/" + id, "", "", 401},
      {"POST", "/situations/" + id + "/vote", "", R"({"value":1})", 401},
      {"GET", "/situations/" + id + "/comments", "", "", 401},
      {"GET", "/situations/author/2/results", "", "", 401},
      {"POST", "/situations", bob_, "not json", 400},
      {"POST", "/situations", bob_, R"({"symbol":"btcusdt","side":"LONG","entry":1,"title":"t"})",
       400},
      {"POST", "/situations", bob_, R"({"symbol":"B","side":"LONG","entry":1,"title":"t"})", 400},
      {"POST", "/situations", bob_,
       R"({"symbol":"ABCDEFGHIJKLMNOPQRSTU","side":"LONG","entry":1,"title":"t"})", 400},
      {"POST", "/situations", bob_, R"({"symbol":"BTCUSDT","side":"UP","entry":1,"title":"t"})",
       400},
      {"POST", "/situations", bob_, R"({"symbol":"BTCUSDT","side":"LONG","entry":0,"title":"t"})",
       400},
      {"POST", "/situations", bob_,
       R"({"symbol":"BTCUSDT","side":"LONG","entry":"abc","title":"t"})", 400},
      {"POST", "/situations", bob_, R"({"symbol":"BTCUSDT","side":"LONG","entry":1,"title":"  "})",
       400},
      {"POST", "/situations", bob_, plan_with(R"("sl":-5)"), 400},
      {"POST", "/situations", bob_, plan_with(R"("tps":[1,2,3,4,5,6])"), 400},
      {"POST", "/situations", bob_, plan_with(R"("tps":[1,"x"])"), 400},
      {"POST", "/situations", bob_, plan_with(R"("summary":")" + std::string(4001, 's') + "\""),
       400},
      {"POST", "/situations", bob_, plan_with(R"("tags":[")" + std::string(33, 'g') + "\"]"), 400},
      {"POST", "/situations", bob_, plan_with(R"("tags":)" + many_tags), 400},
      {"POST", "/situations", bob_,
       plan_with(R"("savedDrawings":[{"name":"script","points":[{"ts":1,"price":2}]}])"), 400},
      {"POST", "/situations", bob_,
       plan_with(R"("savedDrawings":[{"name":"ray","points":[{"ts":1,"price":"2"}]}])"), 400},
      {"POST", "/situations", bob_,
       plan_with(
           R"("savedDrawings":[{"name":"ray","points":[{"ts":1,"price":1},{"ts":1,"price":1},)"
           R"({"ts":1,"price":1},{"ts":1,"price":1}]}])"),
       400},
      {"POST", "/situations", bob_, plan_with(R"("savedDrawings":{"name":"ray"})"), 400},
      {"PATCH", "/situations/" + id, bob_, R"({"title":")" + long_title + "\"}", 400},
      {"PATCH", "/situations/" + id, bob_, R"({"title":"   "})", 400},
      {"POST", "/situations/" + id + "/vote", bob_, R"({"value":2})", 400},
      {"POST", "/situations/" + id + "/vote", bob_, R"({"value":"1"})", 400},
      {"POST", "/situations/" + id + "/comments", bob_, R"({"text":"   "})", 400},
      {"POST", "/situations/" + id + "/comments", bob_,
       R"({"text":")" + std::string(1001, 'c') + "\"}", 400},
      {"GET", "/situations/a%00b", bob_, "", 400},
      {"GET", "/situations/a%2Fb", bob_, "", 400},
      {"GET", "/situations/author/x1/results", bob_, "", 400},
      {"GET", "/situations/author/2/results?limit=0", bob_, "", 400},
      {"GET", "/situations/nope", bob_, "", 404},
      {"POST", "/situations/nope/vote", bob_, R"({"value":1})", 404},
      {"GET", "/situations/author/999/results", bob_, "", 404},
      {"PUT", "/situations/" + id, bob_, "{}", 404},
      {"PATCH", "/situations/" + id, carol_, R"({"title":"mine now"})", 403},
      {"DELETE", "/situations/" + id, carol_, "", 403},
      {"DELETE", "/situations/" + id, admin_, "", 403},
      {"DELETE", "/situations/" + id + "?hard=1", bob_, "", 403},
      {"DELETE", "/situations/" + id + "?hard=1", carol_, "", 403},
  };
  for (const auto& c : cases) {
    const auto r = send(c.method, c.target, c.token, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target << " " << c.body.substr(0, 80)
                                  << " -> " << r.body;
    // Each row expects a refusal, so a request that wrongly succeeds is reported by the status
    // check above, without a second complaint about a missing error text.
    if (r.status >= 400) {
      boost::system::error_code ec;
      const auto body = json::parse(r.body, ec);
      // The order of the conditions matters: as_object() throws on any other kind of value, so
      // is_object() is tested first.
      EXPECT_TRUE(!ec && body.is_object() && body.as_object().contains("error")) << r.body;
    }
  }
  // Nothing refused changed the idea.
  const auto kept = get("/situations/" + id, bob_).at("situation");
  EXPECT_EQ(kept.at("title"), "Range low");
  // The feed still holds the single idea, so none of the refused posts was stored before being
  // turned down.
  EXPECT_EQ(feed_ids(bob_), std::vector<std::string>{id});
}

TEST_F(SituationsTest, KeepsTheAuthorsPlanAndTextsAndDropsAlerts) {
  // The body mixes valid fields with ones the service must compute, trim or drop, and the
  // expectations below go through the answer field by field.
  const auto s =
      post(bob_,
           R"({"id":"tmine1","symbol":"BTCUSDT","side":"LONG","entry":100,"sl":90,"tps":[110,130],)"
           R"("tp":110,"rr":99,"title":"  Range low  ","summary":"<b>bid</b>","tags":["long"],)"
           R"("isPublic":true,"indicators":{"FRVP":true,"GlobalSR":true,"Evil":true},)"
           R"("savedDrawings":[{"name":"alert","points":[{"ts":1,"price":2}]},)"
           R"({"name":"horizontal","id":"d1","alertOn":true,"script":"x","color":"#fff",)"
           R"("points":[{"ts":1700000000,"price":95.5,"extra":1}]}]})");
  // An id sent by the author is used when it is free.
  EXPECT_EQ(s.at("id"), "tmine1");
  EXPECT_EQ(s.at("symbol"), "BTCUSDT");
  EXPECT_EQ(s.at("sym"), "BTC");
  // as_double() throws for an integer, so this also checks that prices sent as whole numbers come
  // back as doubles; the serialized "1.1E2" in the next check is how Boost.JSON writes the double
  // 110.
  EXPECT_DOUBLE_EQ(s.at("tp").as_double(), 110.0);
  EXPECT_EQ(json::serialize(s.at("tps")), "[1.1E2,1.3E2]");
  // The service's own reward over risk: (1 + 3) / 2, not the 99 sent.
  EXPECT_DOUBLE_EQ(s.at("rr").as_double(), 2.0);
  EXPECT_EQ(s.at("title"), "Range low");
  // Text stays text: the pages show it as such.
  EXPECT_EQ(s.at("summary"), "<b>bid</b>");
  EXPECT_EQ(s.at("source"), "USER");
  EXPECT_EQ(s.at("author"), "bob");
  EXPECT_EQ(s.at("authorRole"), "USER");
  // The test clock has not been moved, so the posting time must equal its start exactly.
  EXPECT_EQ(s.at("postedTs"), ServiceOnStandIns::kStart);
  // The alert drawing disappears entirely, and the horizontal line keeps its name, id, color and
  // points but loses alertOn, script and the extra key inside the point. Comparing the serialized
  // text catches any unexpected key that a lookup by name would miss.
  EXPECT_EQ(
      json::serialize(s.at("savedDrawings")),
      R"([{"name":"horizontal","points":[{"ts":1.7E9,"price":9.55E1}],"id":"d1","color":"#fff"}])");
  // The answer carries a fixed set of switches in a fixed order: a known one that was not sent
  // reads false, and the unknown "Evil" is left out.
  EXPECT_EQ(json::serialize(s.at("indicators")),
            R"({"FRVP":true,"RSI":false,"SmartWalls":false,"PivotSR":false,"Accum":false,)"
            R"("GlobalSR":true,"ATR":false})");
  EXPECT_EQ(json::serialize(s.at("reactions")), R"({"up":0,"down":0})");
  EXPECT_EQ(s.at("myVote"), 0);
  EXPECT_EQ(s.at("commentsCount"), 0);
  const auto& result = s.at("result").as_object();
  EXPECT_EQ(result.at("status"), "open");
  EXPECT_TRUE(result.at("enteredTs").is_null());

  // The author edits the texts and visibility; the plan stays.
  const auto r = send("PATCH", "/situations/tmine1", bob_,
                      R"({"title":"Range low, again","tags":["breakout"],"isPublic":false,)"
                      R"("entry":1})");
  ASSERT_EQ(r.status, 200) << r.body;
  const auto edited = json::parse(r.body).at("situation");
  EXPECT_EQ(edited.at("title"), "Range low, again");
  // The edit did not mention the summary, so a missing field has to leave the stored text alone
  // rather than clear it.
  EXPECT_EQ(edited.at("summary"), "<b>bid</b>");
  EXPECT_EQ(json::serialize(edited.at("tags")), R"(["breakout"])");
  EXPECT_EQ(edited.at("isPublic"), false);
  // The edit sent an entry of 1 and was still accepted: plan fields in an edit are ignored, not
  // refused. Otherwise an author could rewrite the entry after seeing the outcome.
  EXPECT_DOUBLE_EQ(edited.at("entry").as_double(), 100.0);

  // "/me" names the role the service's option gives.
  EXPECT_EQ(get("/me", admin_).at("user").at("role"), "ADMIN");
  EXPECT_EQ(get("/me", bob_).at("user").at("role"), "USER");
}

TEST_F(SituationsTest, PrivateIdeasReachOnlyTheirAuthor) {
  const auto open_id = std::string(post(bob_, kPlan).at("id").as_string());
  // Gives the two ideas different posting times, so the newest-first order expected below is
  // settled.
  clock_.advance(1s);
  const auto hidden = post(bob_, R"({"symbol":"ETHUSDT","side":"SHORT","entry":2000,)"
                                 R"("title":"Secret","isPublic":false})");
  const auto hidden_id = std::string(hidden.at("id").as_string());
  EXPECT_EQ(hidden.at("isPublic"), false);

  EXPECT_EQ(feed_ids(bob_), (std::vector<std::string>{hidden_id, open_id}));
  EXPECT_EQ(feed_ids(carol_), std::vector<std::string>{open_id});
  EXPECT_EQ(feed_ids(admin_), std::vector<std::string>{open_id});
  // Strangers and the administrator alike get 404 on each route, not 403, so the answer does not
  // reveal that a private idea with this id exists. A public idea answers the same edit by a
  // stranger with 403.
  for (const auto& token : {carol_, admin_}) {
    get("/situations/" + hidden_id, token, 404);
    get("/situations/" + hidden_id + "/comments", token, 404);
    EXPECT_EQ(send("POST", "/situations/" + hidden_id + "/vote", token, R"({"value":1})").status,
              404);
    EXPECT_EQ(
        send("POST", "/situations/" + hidden_id + "/comments", token, R"({"text":"hi"})").status,
        404);
    EXPECT_EQ(send("PATCH", "/situations/" + hidden_id, token, R"({"title":"x"})").status, 404);
  }
  const auto author = std::string(hidden.at("authorId").as_string());
  // Collects the ids in an author's record as one reader sees it, because the record is a second
  // way to the ideas and must apply the same privacy as the feed.
  const auto seen_by = [&](const std::string& token) {
    std::vector<std::string> ids;
    const auto record = get("/situations/author/" + author + "/results", token);
    for (const auto& row : record.at("results").as_array()) {
      ids.emplace_back(row.at("id").as_string());
    }
    return ids;
  };
  EXPECT_EQ(seen_by(bob_), (std::vector<std::string>{hidden_id, open_id}));
  EXPECT_EQ(seen_by(carol_), std::vector<std::string>{open_id});
}

TEST_F(SituationsTest, AnIdOfAnotherIdeaIsNeverTakenOver) {
  const auto first = post(bob_, R"({"id":"t1","symbol":"BTCUSDT","side":"LONG","entry":100,)"
                                R"("title":"Bob's"})");
  ASSERT_EQ(first.at("id"), "t1");
  // Bob is included on purpose: even the author's own second post with a used id must create a new
  // idea and not overwrite the first. The post succeeds under another id, so clients have to read
  // the id from the answer.
  for (const auto& token : {carol_, bob_}) {
    const auto again = post(token, R"({"id":"t1","symbol":"ETHUSDT","side":"SHORT","entry":5,)"
                                   R"("title":"Other"})");
    EXPECT_NE(again.at("id"), "t1");
    EXPECT_EQ(again.at("title"), "Other");
    EXPECT_EQ(get("/situations/" + std::string(again.at("id").as_string()), token)
                  .at("situation")
                  .at("title"),
              "Other");
  }
  const auto kept = get("/situations/t1", carol_).at("situation");
  EXPECT_EQ(kept.at("title"), "Bob's");
  EXPECT_EQ(kept.at("author"), "bob");
  // An id path-encoded by the pages reads back.
  const auto odd = post(bob_, R"({"id":"t.2-x_y","symbol":"BTCUSDT","side":"LONG","entry":100,)"
                              R"("title":"Odd"})");
  ASSERT_EQ(odd.at("id"), "t.2-x_y");
  // %2E and %2D decode to a dot and a hyphen, so the path must be decoded before the id is looked
  // up.
  EXPECT_EQ(get("/situations/t%2E2%2Dx_y", carol_).at("situation").at("title"), "Odd");
}

TEST_F(SituationsTest, CountsOneVotePerAccountAndKeepsComments) {
  const auto id = std::string(post(bob_, kPlan).at("id").as_string());
  // The two counts are the totals expected after this vote, so the rows build on each other and
  // their order matters.
  struct Vote {
    std::string token;
    int value;
    int up;
    int down;
  };
  const std::vector<Vote> votes = {
      {bob_, 1, 1, 0},    {carol_, 1, 2, 0},  {carol_, 1, 2, 0},  // the same vote twice counts once
      {carol_, -1, 1, 1}, {admin_, -1, 1, 2}, {carol_, 0, 1, 1},
  };
  // A new vote replaces the account's previous one. Carol going from 1 to -1 turns 2 up, 0 down
  // into 1 up, 1 down; the administrator's -1 makes it 1 and 2; Carol's 0 withdraws her vote and
  // leaves 1 and 1.
  for (const auto& v : votes) {
    const auto r = send("POST", "/situations/" + id + "/vote", v.token,
                        R"({"value":)" + std::to_string(v.value) + "}");
    ASSERT_EQ(r.status, 200) << r.body;
    const auto body = json::parse(r.body);
    EXPECT_EQ(body.at("myVote"), v.value);
    EXPECT_EQ(body.at("reactions").at("up"), v.up);
    EXPECT_EQ(body.at("reactions").at("down"), v.down);
  }
  // Reads the idea through the feed, which must give the reader's own vote beside the shared
  // totals. Position 0 is enough because only one idea exists, and the lambda returns a copy, so
  // nothing refers to the temporary answer.
  const auto as = [&](const std::string& token) {
    return get("/situations", token).at("situations").at(0);
  };
  EXPECT_EQ(as(bob_).at("myVote"), 1);
  EXPECT_EQ(as(carol_).at("myVote"), 0);
  EXPECT_EQ(as(admin_).at("myVote"), -1);
  EXPECT_EQ(json::serialize(as(carol_).at("reactions")), R"({"up":1,"down":1})");

  const auto c1 = send("POST", "/situations/" + id + "/comments", carol_,
                       R"({"text":"  <script>x</script>  "})");
  ASSERT_EQ(c1.status, 201) << c1.body;
  const auto comment = json::parse(c1.body).at("comment");
  // Only the surrounding spaces are removed; the markup is kept as plain text, so whatever
  // displays a comment must treat it as text.
  EXPECT_EQ(comment.at("text"), "<script>x</script>");
  EXPECT_EQ(comment.at("author"), "carol");
  EXPECT_EQ(comment.at("authorRole"), "USER");
  // Separates the two comments in time so that the newest-first order of the list is settled.
  clock_.advance(1s);
  ASSERT_EQ(send("POST", "/situations/" + id + "/comments", admin_, R"({"text":"noted"})").status,
            201);
  const auto list = get("/situations/" + id + "/comments", bob_).at("comments").as_array();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].at("text"), "noted");
  EXPECT_EQ(list[0].at("authorRole"), "ADMIN");
  // The older comment comes last and keeps the time from before the clock moved.
  EXPECT_EQ(list[1].at("ts"), ServiceOnStandIns::kStart);
  EXPECT_EQ(as(carol_).at("commentsCount"), 2);
}

// An account's ideas (removed ones too: their rows stay) and comments are capped, each account
// on its own.
TEST_F(SituationsTest, AnAccountsIdeasAndCommentsStopAtTheirCaps) {
  // The caps are lowered to two so that they can be reached in a few requests.
  storage_.situations = 2;
  storage_.comments = 2;
  // The running service is destroyed before start() makes one with the new caps. The tokens
  // obtained earlier are used again afterwards, so sessions have to outlive the restart.
  service_.reset();
  start();
  const auto first = std::string(post(bob_, kPlan).at("id").as_string());
  post(bob_, kPlan);
  // One idea is removed and one remains, yet the next post is refused: the count is 1 + 1 = 2, so
  // removing ideas does not make room for new ones.
  EXPECT_EQ(send("DELETE", "/situations/" + first, bob_).status, 204);
  const auto refused = send("POST", "/situations", bob_, kPlan);
  EXPECT_EQ(refused.status, 413);
  EXPECT_EQ(json::parse(refused.body).at("error"), "an account keeps at most 2 situations");
  const auto carols = std::string(post(carol_, kPlan).at("id").as_string());

  const auto comment = [&](const std::string& token) {
    return send("POST", "/situations/" + carols + "/comments", token, R"({"text":"noted"})");
  };
  EXPECT_EQ(comment(bob_).status, 201);
  EXPECT_EQ(comment(bob_).status, 201);
  const auto third = comment(bob_);
  EXPECT_EQ(third.status, 413);
  EXPECT_EQ(json::parse(third.body).at("error"), "an account keeps at most 2 comments");
  EXPECT_EQ(comment(carol_).status, 201);
  // Two comments from bob and one from carol give three under one idea, so the cap of two applies
  // to an account and not to an idea.
  EXPECT_EQ(get("/situations/" + carols + "/comments", bob_).at("comments").as_array().size(), 3u);
}

TEST_F(SituationsTest, AuthorRemovesFromTheFeedAndAnAdministratorDeletesForGood) {
  const auto soft = std::string(post(bob_, kPlan).at("id").as_string());
  const auto hard = std::string(post(bob_, kPlan).at("id").as_string());
  // Puts a vote on the idea that will be deleted for good, so that the reuse of its id below can
  // show whether the vote went with it.
  ASSERT_EQ(send("POST", "/situations/" + hard + "/vote", carol_, R"({"value":1})").status, 200);

  EXPECT_EQ(send("DELETE", "/situations/" + soft, bob_).status, 204);
  get("/situations/" + soft, bob_, 404);
  EXPECT_EQ(feed_ids(bob_), std::vector<std::string>{hard});
  // An idea already removed reads as missing even to its author, so a repeated removal answers 404
  // and not a second 204.
  EXPECT_EQ(send("DELETE", "/situations/" + soft, bob_).status, 404);

  EXPECT_EQ(send("DELETE", "/situations/" + hard + "?hard=1", admin_).status, 204);
  EXPECT_TRUE(feed_ids(bob_).empty());
  EXPECT_EQ(send("DELETE", "/situations/" + hard + "?hard=1", admin_).status, 404);
  // The id is free again, votes and all gone with it.
  const auto reused = post(
      carol_, R"({"id":")" + hard + R"(","symbol":"BTCUSDT","side":"LONG","entry":1,"title":"x"})");
  EXPECT_EQ(reused.at("id").as_string(), hard);
  // Carol's earlier vote would show as one up here if it had survived under the reused id.
  EXPECT_EQ(json::serialize(reused.at("reactions")), R"({"up":0,"down":0})");
}

TEST_F(SituationsTest, TracksOutcomesOnTheVenueCandlesIntoTheAuthorsRecord) {
  // The stand-in draws flat candles at the mark price: the test moves the mark and the clock.
  const auto win =
      std::string(post(bob_, R"({"symbol":"BTCUSDT","side":"LONG","entry":100,"sl":90,"tps":[110],)"
                             R"("title":"Long"})")
                      .at("id")
                      .as_string());
  // Has the same entry as the long, with the stop at 110, so a single price move to 111 wins the
  // long and stops this one.
  const auto loss = std::string(
      post(bob_, R"({"symbol":"BTCUSDT","side":"SHORT","entry":100,"sl":110,"tps":[90],)"
                 R"("title":"Short"})")
          .at("id")
          .as_string());
  // The entry at 50 lies far below each price the test sets, so this idea can only run out its
  // window.
  const auto never =
      std::string(post(bob_, R"({"symbol":"BTCUSDT","side":"LONG","entry":50,"sl":40,"tps":[60],)"
                             R"("title":"Deep bid"})")
                      .at("id")
                      .as_string());
  // This symbol was not added to the venue: posting still succeeds, and the lack of candles shows
  // only in how the idea ends.
  const auto unlisted =
      std::string(post(bob_, R"({"symbol":"ZZZUSDT","side":"LONG","entry":1,"title":"Unlisted"})")
                      .at("id")
                      .as_string());
  const auto mine = std::string(
      post(carol_, R"({"symbol":"BTCUSDT","side":"LONG","entry":100,"sl":90,"tps":[105],)"
                   R"("title":"Private win","isPublic":false})")
          .at("id")
          .as_string());
  // The price the venue shows at posting, before any bar after it closed: pending.
  auto pending = until(win, bob_, [](const json::object& s) { return !s.at("current").is_null(); });
  EXPECT_DOUBLE_EQ(pending.at("current").as_double(), 100.0);
  EXPECT_TRUE(pending.at("result").at("enteredTs").is_null());

  clock_.advance(2min);
  const auto entered = [](const json::object& s) {
    return !s.at("result").at("enteredTs").is_null();
  };
  const auto entry_bar = until(win, bob_, entered).at("result").at("enteredTs").as_int64();
  // The entry is recorded as the open time of the bar that filled it, which is the first bar
  // tracked after the posting.
  EXPECT_EQ(entry_bar, first_tracked_bar(ServiceOnStandIns::kStart));
  until(loss, bob_, entered);
  until(mine, carol_, entered);

  // One price for three ideas: 111 is past the long's target at 110, the short's stop at 110 and
  // the private idea's target at 105.
  mark("111");
  clock_.advance(2min);
  const auto closed = [](const json::object& s) { return s.at("result").at("status") == "closed"; };
  const auto won = until(win, bob_, closed).at("result");
  EXPECT_EQ(won.at("result"), "TP1");
  EXPECT_EQ(won.at("closeReason"), "TP");
  EXPECT_EQ(won.at("tpsHit"), 1);
  // The exit is taken at the target, not at the market price of 111: (110 - 100) / (100 - 90) = 1,
  // and the gain is 10 percent rather than 11.
  EXPECT_DOUBLE_EQ(won.at("realizedR").as_double(), 1.0);
  EXPECT_DOUBLE_EQ(won.at("pnlPct").as_double(), 10.0);
  const auto lost = until(loss, bob_, closed).at("result");
  EXPECT_EQ(lost.at("result"), "STOP");
  EXPECT_DOUBLE_EQ(lost.at("realizedR").as_double(), -1.0);
  until(mine, carol_, closed);
  // The condition is always true, so this takes the first successful read: the price moves so far
  // have not reached the entry at 50.
  EXPECT_TRUE(until(never, bob_, [](const json::object&) { return true; })
                  .at("result")
                  .at("enteredTs")
                  .is_null());

  // No entry within the window: the idea closes without one, and the unlisted symbol for want of
  // candles.
  clock_.advance(std::chrono::milliseconds(kEntryWindowMs));
  // After the long jump, single minutes give the tracker further rounds in which to read past the
  // end of the window and close the waiting ideas.
  for (int round = 0; round < 4; ++round) clock_.advance(1min);
  const auto expired = until(never, bob_, closed).at("result");
  EXPECT_EQ(expired.at("result"), "NO_ENTRY");
  EXPECT_EQ(expired.at("closeReason"), "NO_ENTRY");
  EXPECT_TRUE(expired.at("realizedR").is_null());
  const auto no_data = until(unlisted, bob_, closed).at("result");
  EXPECT_EQ(no_data.at("result"), "NO_ENTRY");
  // The result matches that of an idea that was not filled; only the reason tells a reader that
  // there were no candles to judge it by.
  EXPECT_EQ(no_data.at("closeReason"), "NO_DATA");

  // The author's record: the entered ideas only, removal from the feed does not clear it.
  ASSERT_EQ(send("DELETE", "/situations/" + loss, bob_).status, 204);
  const auto author =
      std::string(get("/situations/" + win, bob_).at("situation").at("authorId").as_string());
  // Read by carol, so only what is visible to others can appear, and limited to two rows so that
  // paging is checked too.
  const auto record = get("/situations/author/" + author + "/results?limit=2&offset=0", carol_);
  // The stats cover the win at +10 percent and the loss at -10, hence a win rate of 50 and
  // averages of 0. They are not drawn from the rows of this page, which are the two ideas that had
  // no entry.
  EXPECT_EQ(
      json::serialize(record.at("stats")),
      R"({"count":2,"wins":1,"losses":1,"winRate":5E1,"avgPnl":0E0,"avgR":0E0,"totalR":0E0})");
  const auto& rows = record.at("results").as_array();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at("id").as_string(), unlisted);
  EXPECT_EQ(rows[1].at("id").as_string(), never);
  EXPECT_EQ(rows[1].at("status"), "closed");
  EXPECT_EQ(rows[1].at("result"), "NO_ENTRY");
  EXPECT_EQ(record.at("hasMore"), true);
  // The removed loss still counts in the stats but is missing from the rows, so the list has three
  // entries and the second page holds only the win.
  const auto rest = get("/situations/author/" + author + "/results?limit=2&offset=2", carol_);
  ASSERT_EQ(rest.at("results").as_array().size(), 1u);
  EXPECT_EQ(rest.at("results").at(0).at("id").as_string(), win);
  EXPECT_EQ(rest.at("results").at(0).at("sym"), "BTC");
  EXPECT_EQ(rest.at("hasMore"), false);
  // A private idea counts in its author's own record only.
  const auto carol_id =
      std::string(get("/situations/" + mine, carol_).at("situation").at("authorId").as_string());
  EXPECT_EQ(get("/situations/author/" + carol_id + "/results", bob_).at("stats").at("count"), 0);
  EXPECT_EQ(get("/situations/author/" + carol_id + "/results", carol_).at("stats").at("count"), 1);
}

TEST_F(SituationsTest, OutcomesMoveWithinOneTrackerPeriodWhileNobodyReads) {
  // A trader may open the list once a day: the tracker runs on its own minute, and reading the
  // ideas below only looks (a read starts no round). Each step moves the clock by exactly one
  // period, so a round that waited longer, or only for a read, leaves the idea behind.
  const auto id = std::string(post(bob_, kPlan).at("id").as_string());
  // Waiting for a price ensures that the tracker has already looked at the idea once before the
  // clock is moved, so the steps below start from a known state.
  until(id, bob_, [](const json::object& s) { return !s.at("current").is_null(); });
  const auto entered = [](const json::object& s) {
    return !s.at("result").at("enteredTs").is_null();
  };
  const auto closed = [](const json::object& s) { return s.at("result").at("status") == "closed"; };
  // The first bar after posting closes one period later, the next round takes it.
  clock_.advance(1min);
  // Two separate steps, not one of two minutes: each gives the tracker a single period, the first
  // to close the bar and the second for the round that reads it.
  clock_.advance(1min);
  until(id, bob_, entered);
  // Lies beyond both targets, 110 and 130, so one bar can complete the plan and the count goes
  // straight from 0 to 2.
  mark("131");
  clock_.advance(1min);
  clock_.advance(1min);
  const auto won = until(id, bob_, closed).at("result");
  EXPECT_EQ(won.at("result"), "TP2");
  EXPECT_EQ(won.at("tpsHit"), 2);
}

TEST_F(SituationsTest, ACandleAnswerAfterTheServiceStoppedIsLeftUnread) {
  // The tracker asks for candles on its own, so an answer can arrive after the service is gone:
  // it must find nothing to write to (the sanitizer build sees a read of freed memory otherwise).
  auto& faults = testbed_.faults();
  // Holds back the venue's candle answers. It is installed before the idea is posted so that the
  // first request for its candles is already caught.
  testbed::Fault hold;
  hold.scope = "binance.futures.rest";
  hold.path = "/fapi/v1/klines";
  hold.action = testbed::Fault::Action::hold;
  faults.add(hold);
  const auto id = std::string(post(bob_, kPlan).at("id").as_string());
  // Continues only once the request is waiting at the venue; stopping the service earlier might
  // leave no answer outstanding and the test would prove nothing.
  ASSERT_TRUE(testbed::wait_for([&] { return faults.held() == 1; }));
  // The service must be gone before the release below, or the answer would simply reach a live
  // one.
  service_.reset();
  // The count of 1 confirms that the request was still held while the service was torn down, so
  // its answer really does come afterwards.
  EXPECT_EQ(faults.release(), 1);
  // The idea and its votes are kept; the next service tracks it afresh.
  start();
  const auto again =
      until(id, bob_, [](const json::object& s) { return !s.at("current").is_null(); });
  EXPECT_DOUBLE_EQ(again.at("current").as_double(), 100.0);
}

}  // namespace
}  // namespace ht::service
