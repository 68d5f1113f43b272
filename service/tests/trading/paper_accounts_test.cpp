// The paper account routes over real HTTP with a temporary database and the stand-in exchanges:
// each signed-in account has its own paper state, mirrored commands change it and a pull reads it
// back, a restart keeps it, the stand-in's trade prints fill it with no page open (also once a
// dropped trade stream is opened again), and commands outside what the pages send are refused.

#include <fmt/format.h>

#include <set>

#include "service_on_stand_ins.h"
#include "test_values.h"

namespace ht::service {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using testbed::Catch;
using testbed::binance::Product;

class PaperAccountsTest : public ServiceOnStandIns {
 protected:
  json::object cmd(const std::string& token, const std::string& body, int status = 200) {
    const auto r = send("POST", "/virtual/cmd", token, body);
    EXPECT_EQ(r.status, status) << body << " -> " << r.body;
    return json::parse(r.body).as_object();
  }

  json::object pull(const std::string& token) {
    const auto r = send("GET", "/api/virtual", token);
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body).at("state").as_object();
  }
};

constexpr const char* kLimitBuy =
    R"({"cmd":"place_order","args":{"symbol":"BTCUSDT","side":"BUY","orderType":"LIMIT",)"
    R"("price":100,"qty":1,"sl":95,"tps":[{"price":110,"qty":1}],"auto":{"beAtR":1}}})";

TEST_F(PaperAccountsTest, MirroredCommandsChangeOnlyTheirOwnAccountAndPullsReadThemBack) {
  const auto ann = dev_token();
  const auto bob = other_token();
  const auto fresh = pull(ann);
  EXPECT_EQ(fresh.at("balance").to_number<double>(), 10000);
  EXPECT_EQ(fresh.at("startBalance").to_number<double>(), 10000);
  EXPECT_TRUE(fresh.at("positions").as_array().empty());

  const auto placed = cmd(ann, kLimitBuy);
  const auto& orders = placed.at("state").at("orders").as_array();
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0].at("status"), "PENDING");
  EXPECT_EQ(orders[0].at("sl").to_number<double>(), 95);
  EXPECT_EQ(placed.at("reply").at("orderId"), orders[0].at("orderId"));
  EXPECT_EQ(placed.at("reply").at("slStatus"), "ok");
  EXPECT_EQ(pull(ann).at("orders").as_array().size(), 1u);

  // Bob sees nothing of Ann's and his commands do not reach her account.
  EXPECT_TRUE(pull(bob).at("orders").as_array().empty());
  cmd(bob, R"({"cmd":"cancel_all","args":{"symbol":"BTCUSDT","includeProtective":true}})");
  EXPECT_EQ(pull(ann).at("orders").as_array().size(), 1u);

  const auto id = std::string(orders[0].at("orderId").as_string());
  cmd(ann, R"({"cmd":"cancel_order","args":{"symbol":"BTCUSDT","orderId":")" + id + R"("}})");
  EXPECT_TRUE(pull(ann).at("orders").as_array().empty());

  const auto reset = cmd(ann, R"({"cmd":"reset","args":{"startBalance":2500}})");
  EXPECT_EQ(reset.at("state").at("balance").to_number<double>(), 2500);
  EXPECT_EQ(pull(ann).at("startBalance").to_number<double>(), 2500);

  const std::pair<const char*, const char*> routes[] = {{"GET", "/virtual"},
                                                        {"POST", "/virtual/cmd"}};
  for (const auto& [method, target] : routes) {
    EXPECT_EQ(send(method, target, "", kLimitBuy).status, 401) << target;
    EXPECT_EQ(send(method, target, std::string(64, 'a'), kLimitBuy).status, 401) << target;
  }
}

TEST_F(PaperAccountsTest, ARestartKeepsEveryAccountsStateAndFollowsItsSymbolsAgain) {
  const auto ann = dev_token();
  cmd(ann, kLimitBuy);
  cmd(ann, kLimitBuy);
  const auto before = json::serialize(pull(ann));
  auto& streams = testbed_.binance().streams(Product::futures);
  ASSERT_TRUE(testbed::wait_for([&] { return streams.subscribed("btcusdt@trade"); }));
  service_.reset();
  ASSERT_TRUE(testbed::wait_for([&] { return !streams.subscribed("btcusdt@trade"); }));
  start();
  EXPECT_EQ(json::serialize(pull(ann)), before);
  EXPECT_TRUE(testbed::wait_for([&] { return streams.subscribed("btcusdt@trade"); }));
}

TEST_F(PaperAccountsTest, TheVenuesPrintsFillRestingOrdersAndStopsWithNoPageOpen) {
  const auto ann = dev_token();
  const auto bob = other_token();
  cmd(ann, kLimitBuy);
  auto& streams = testbed_.binance().streams(Product::futures);
  ASSERT_TRUE(testbed::wait_for([&] { return streams.subscribed("btcusdt@trade"); }));
  streams.publish("btcusdt@trade", btc_trade("101.0"));
  streams.publish("btcusdt@trade", btc_trade("99.5"));
  ASSERT_TRUE(testbed::wait_for([&] { return !pull(ann).at("positions").as_array().empty(); }));
  const auto held = pull(ann);
  const auto& p = held.at("positions").as_array()[0].as_object();
  EXPECT_EQ(p.at("size").to_number<double>(), 1);
  EXPECT_EQ(p.at("entry").to_number<double>(), 100);
  EXPECT_EQ(p.at("sl").to_number<double>(), 95);
  EXPECT_EQ(p.at("tp").to_number<double>(), 110);
  EXPECT_TRUE(held.at("orders").as_array().empty());
  EXPECT_TRUE(pull(bob).at("positions").as_array().empty());

  streams.publish("btcusdt@trade", btc_trade("94"));
  ASSERT_TRUE(testbed::wait_for([&] { return !pull(ann).at("closed").as_array().empty(); }));
  const auto after = pull(ann);
  const auto& closed = after.at("closed").as_array()[0].as_object();
  EXPECT_EQ(closed.at("reason"), "sl");
  EXPECT_EQ(closed.at("exit").to_number<double>(), 95);
  EXPECT_EQ(after.at("balance").to_number<double>(), 9995);
  // Nothing of the symbol is held any more, so its stream is left.
  EXPECT_TRUE(testbed::wait_for([&] { return !streams.subscribed("btcusdt@trade"); }));

  // The price of a symbol no longer held is forgotten: a market order waits for the next print
  // and fills at it, and closing commands then act at the price known.
  const auto sell = cmd(
      ann,
      R"({"cmd":"place_order","args":{"symbol":"BTCUSDT","side":"SELL","orderType":"MARKET","qty":2}})");
  EXPECT_EQ(sell.at("state").at("orders").as_array().size(), 1u);
  ASSERT_TRUE(testbed::wait_for([&] { return streams.subscribed("btcusdt@trade"); }));
  streams.publish("btcusdt@trade", btc_trade("120"));
  ASSERT_TRUE(testbed::wait_for([&] { return !pull(ann).at("positions").as_array().empty(); }));
  EXPECT_EQ(pull(ann).at("positions").as_array()[0].at("entry").to_number<double>(), 120);
  const auto flat = cmd(ann, R"({"cmd":"flatten","args":{"symbol":"BTCUSDT"}})");
  EXPECT_TRUE(flat.at("state").at("positions").as_array().empty());
  const auto& last_close = flat.at("state").at("closed").as_array()[0];
  EXPECT_EQ(last_close.at("reason"), "manual");
  EXPECT_EQ(last_close.at("exit").to_number<double>(), 120);
}

// Each paper close, by a print with no page open or by a command, is a journal row of source
// "paper" with its R multiple against the stop the position opened with (the break-even close
// is 0 R, not blank) and its hold time.
TEST_F(PaperAccountsTest, EveryPaperCloseIsAJournalRowOfSourcePaper) {
  const auto ann = dev_token();
  cmd(ann, R"({"cmd":"place_order","args":{"symbol":"BTCUSDT","side":"BUY","orderType":"LIMIT",)"
           R"("price":100,"qty":3,"sl":95,"tps":[{"price":110,"qty":1}]}})");
  auto& streams = testbed_.binance().streams(Product::futures);
  ASSERT_TRUE(testbed::wait_for([&] { return streams.subscribed("btcusdt@trade"); }));
  streams.publish("btcusdt@trade", btc_trade("99.5"));
  ASSERT_TRUE(testbed::wait_for([&] { return !pull(ann).at("positions").as_array().empty(); }));
  clock_.advance(30s);
  // The trader drags the stop to the entry: R stays measured against the first stop.
  cmd(ann, R"({"cmd":"modify_sl","args":{"symbol":"BTCUSDT","newSlPrice":100}})");
  streams.publish("btcusdt@trade", btc_trade("110"));
  ASSERT_TRUE(testbed::wait_for([&] { return pull(ann).at("closed").as_array().size() == 1; }));
  cmd(ann, R"({"cmd":"close_partial","args":{"symbol":"BTCUSDT","fraction":0.5}})");
  streams.publish("btcusdt@trade", btc_trade("100"));
  ASSERT_TRUE(testbed::wait_for([&] { return pull(ann).at("closed").as_array().size() == 3; }));

  const auto r = send("GET", "/trades?days=365&limit=200", ann);
  ASSERT_EQ(r.status, 200) << r.body;
  std::multiset<std::string> seen;
  std::set<std::string> ids;
  const auto page = json::parse(r.body);
  for (const auto& t : page.at("trades").as_array()) {
    const auto& row = t.as_object();
    EXPECT_EQ(row.at("source"), "paper");
    EXPECT_EQ(row.at("side"), "LONG");
    EXPECT_EQ(row.at("entry").to_number<double>(), 100);
    EXPECT_EQ(row.at("holdSec").to_number<double>(), 30);
    ids.insert(std::string(row.at("extId").as_string()));
    seen.insert(fmt::format("{} x{} = {}R", row.at("exit").to_number<double>(),
                            row.at("sizeUsd").to_number<double>() / 100,
                            row.at("rMultiple").to_number<double>()));
  }
  // The target leg at 2 R, half the rest at the last price (110) and the rest at the moved stop.
  EXPECT_EQ(seen, (std::multiset<std::string>{"110 x1 = 2R", "110 x1 = 2R", "100 x1 = 0R"}));
  EXPECT_EQ(ids.size(), 3u) << "closes of one coin in one millisecond stay apart";
  EXPECT_EQ(send("GET", "/trades", other_token()).body, R"({"trades":[],"nextCursor":null})");
}

// The venue drops the trade stream (a restart on its side, a network cut): the market feed opens
// it again after its pause, and the prints that come then still fill the resting order.
TEST_F(PaperAccountsTest, ADroppedTradeStreamIsOpenedAgainAndItsPrintsStillFill) {
  const auto ann = dev_token();
  cmd(ann, kLimitBuy);
  auto& streams = testbed_.binance().streams(Product::futures);
  ASSERT_TRUE(testbed::wait_for([&] { return streams.subscribed("btcusdt@trade"); }));
  streams.reset_all();
  ASSERT_TRUE(testbed::wait_for([&] { return !streams.subscribed("btcusdt@trade"); }));
  // The pause before opening again is 3 s on the service's clock, which moves a second at a
  // time until the feed is back (it may start its pause after the first step).
  ASSERT_TRUE(testbed::wait_for([&] {
    if (streams.subscribed("btcusdt@trade")) return true;
    clock_.advance(1s);
    return false;
  }));
  streams.publish("btcusdt@trade", btc_trade("99.5"));
  ASSERT_TRUE(testbed::wait_for([&] { return !pull(ann).at("positions").as_array().empty(); }));
  const auto held = pull(ann).at("positions").as_array()[0].as_object();
  EXPECT_EQ(held.at("entry").to_number<double>(), 100);
  EXPECT_EQ(held.at("size").to_number<double>(), 1);
}

// Figures no market has: each is refused with the limit it passes, and nothing of the account
// ever holds a number JSON cannot carry.
// A market order placed before any price of its symbol is known has its value checked against the
// first print: one past what the balance allows goes instead of filling, with why beside the
// state (kept over a restart, gone with a reset), and one within it fills.
TEST_F(PaperAccountsTest, AMarketOrderPlacedBeforeAnyPriceIsCheckedAtTheFirstPrint) {
  const auto ann = dev_token();
  const auto market = [](const char* qty) {
    return std::string(
               R"({"cmd":"place_order","args":{"symbol":"BTCUSDT","side":"BUY","orderType":"MARKET","qty":)") +
           qty + "}}";
  };
  // 10,000 USDT at 10x: 900 BTC at 100 is 90,000 USDT and fits; another 1,000,000 BTC does not.
  cmd(ann, market("900"));
  const auto placed = cmd(ann, market("1000000"));
  EXPECT_EQ(placed.at("state").at("orders").as_array().size(), 2u);
  EXPECT_TRUE(placed.at("dropped").as_array().empty());
  const auto id = placed.at("reply").at("orderId");
  auto& streams = testbed_.binance().streams(Product::futures);
  ASSERT_TRUE(testbed::wait_for([&] { return streams.subscribed("btcusdt@trade"); }));
  streams.publish("btcusdt@trade", btc_trade("100"));
  ASSERT_TRUE(testbed::wait_for([&] { return pull(ann).at("orders").as_array().empty(); }));
  const auto held = pull(ann).at("positions").as_array();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].at("size").to_number<double>(), 900);
  EXPECT_EQ(held[0].at("entry").to_number<double>(), 100);

  const auto dropped = [&] { return json::parse(send("GET", "/virtual", ann).body).at("dropped"); };
  const json::array expected{json::object{
      {"orderId", id},
      {"symbol", "BTCUSDT"},
      {"side", "BUY"},
      {"qty", 1000000.0},
      {"price", 100.0},
      {"reason",
       "dropped at the first price of BTCUSDT, 100: the order takes the paper account to "
       "100090000.00 USDT of positions and orders, past its limit of 100000.00 USDT (balance "
       "10000.00 USDT at 10x leverage)"},
      {"at", clock_.wall_ms()}}};
  EXPECT_EQ(dropped(), expected);
  service_.reset();
  start();
  EXPECT_EQ(dropped(), expected);
  EXPECT_TRUE(cmd(ann, R"({"cmd":"reset","args":{}})").at("dropped").as_array().empty());
  EXPECT_TRUE(dropped().as_array().empty());
}

TEST_F(PaperAccountsTest, RefusesFiguresPastTheMarginAndRangeItAllows) {
  const auto ann = dev_token();
  const auto place = [](const std::string& fields) {
    return R"({"cmd":"place_order","args":{"symbol":"BTCUSDT","side":"BUY","orderType":"LIMIT",)" +
           fields + "}}";
  };
  const struct {
    std::string body;
    int status;
    std::string error;
  } cases[] = {
      {place(R"("price":1e300,"qty":1e300)"), 400, "price must be 0 to 1e12"},
      {place(R"("price":100,"qty":1e300)"), 400, "qty must be 0 to 1e12"},
      {place(R"("price":-100,"qty":1)"), 400, "price must be 0 to 1e12"},
      {place(R"("price":100,"qty":1,"sl":-5)"), 400, "sl must be 0 to 1e12"},
      {place(R"("price":100,"qty":1,"tps":[{"price":-1,"qty":1}])"), 400,
       "tps legs need numbers from 0 to 1e12"},
      {place(R"("price":100,"qty":1,"leverage":1e9)"), 400, "leverage must be 1 to 10"},
      {place(R"("price":100,"qty":1,"leverage":-1)"), 400, "leverage must be 1 to 10"},
      {R"({"cmd":"close_partial","args":{"symbol":"BTCUSDT","fraction":5}})", 400,
       "fraction must be 0 to 1"},
      {R"({"cmd":"close_partial","args":{"symbol":"BTCUSDT","fraction":-1}})", 400,
       "fraction must be 0 to 1"},
      // 1,000,000 BTC at 30,000 on a balance of 10,000 USDT.
      {place(R"("price":30000,"qty":1000000)"), 409,
       "the order takes the paper account to 30000000000.00 USDT of positions and orders, past "
       "its limit of 100000.00 USDT (balance 10000.00 USDT at 10x leverage)"},
      {place(R"("price":30000,"qty":3)"), 200, ""},
      // The resting order counts: a second one of the same size passes the limit.
      {place(R"("price":30000,"qty":1,"markPrice":30000)"), 409,
       "the order takes the paper account to 120000.00 USDT of positions and orders, past its "
       "limit of 100000.00 USDT (balance 10000.00 USDT at 10x leverage)"},
  };
  for (const auto& c : cases) {
    const auto answer = cmd(ann, c.body, c.status);
    if (!c.error.empty()) {
      EXPECT_EQ(answer.at("error").as_string(), c.error) << c.body;
    }
  }
  const auto kept = pull(ann);
  ASSERT_EQ(kept.at("orders").as_array().size(), 1u);
  EXPECT_EQ(kept.at("orders").as_array()[0].at("qty").to_number<double>(), 3);
  const auto raw = send("GET", "/virtual", ann).body;
  EXPECT_EQ(raw.find("Infinity"), std::string::npos);
  EXPECT_EQ(raw.find("NaN"), std::string::npos);
}

TEST_F(PaperAccountsTest, RefusesWhatThePagesNeverSend) {
  const auto ann = dev_token();
  const std::string legs21 = [] {
    std::string s = "[";
    for (int i = 0; i < 21; ++i) s += std::string(i ? "," : "") + R"({"price":1,"qty":1})";
    return s + "]";
  }();
  const struct {
    std::string body;
    int status;
    std::string error;
  } cases[] = {
      {R"({"cmd":"drop_table","args":{}})", 400, "unknown paper command"},
      {R"({"cmd":"get_leverage","args":{"symbol":"BTCUSDT"}})", 400, "unknown paper command"},
      {R"(["place_order"])", 400, "body must be a JSON object"},
      {R"({"cmd":"flatten","args":"BTCUSDT"})", 400, "args must be a JSON object"},
      {R"({"cmd":"flatten","args":{"symbol":"btcusdt"}})", 400,
       "symbol must be 2 to 30 capital letters and digits"},
      {R"({"cmd":"flatten","args":{"symbol":"BTC/USDT"}})", 400,
       "symbol must be 2 to 30 capital letters and digits"},
      {R"({"cmd":"flatten","args":{"symbol":")" + std::string(31, 'A') + R"("}})", 400,
       "symbol must be 2 to 30 capital letters and digits"},
      {R"({"cmd":"place_order","args":{"symbol":"BTCUSDT","side":"BUY","qty":"1"}})", 400,
       "qty must be a number"},
      {R"({"cmd":"place_order","args":{"symbol":"BTCUSDT","side":"BUY","qty":0}})", 400,
       "qty must be above 0"},
      {R"({"cmd":"place_order","args":{"symbol":"BTCUSDT","side":"HOLD","qty":1}})", 400,
       "side must be BUY or SELL"},
      {R"({"cmd":"place_order","args":{"symbol":"BTCUSDT","side":"BUY","qty":1,"tps":)" + legs21 +
           "}}",
       400, "tps must be a list of at most 20 legs"},
      {R"({"cmd":"place_order","args":{"symbol":"BTCUSDT","side":"BUY","qty":1,"auto":true}})", 400,
       "auto must be an object"},
      {R"({"cmd":"place_order","args":{"symbol":"BTCUSDT","side":"BUY","qty":1,"auto":{"beAtR":"1"}}})",
       400, "auto.beAtR must be a number"},
      {R"({"cmd":"reset","args":{"startBalance":-5}})", 400, "startBalance must be above 0"},
      {R"({"cmd":"reset","args":{"startBalance":1e300}})", 400, "startBalance must be above 0"},
      {R"({"cmd":"modify_sl","args":{"symbol":"BTCUSDT","newSlPrice":1e999}})", 400,
       "newSlPrice must be a number"},
      {R"({"cmd":"flatten","args":{"symbol":"BTCUSDT","pad":")" + std::string(70'000, 'x') +
           R"("}})",
       413, "the command is too large"},
  };
  for (const auto& c : cases) {
    const auto answer = cmd(ann, c.body, c.status);
    EXPECT_EQ(answer.at("error").as_string(), c.error) << c.body.substr(0, 120);
  }
  EXPECT_TRUE(pull(ann).at("orders").as_array().empty());

  const std::string far_limit =
      R"({"cmd":"place_order","args":{"symbol":"ETHUSDT","side":"BUY","orderType":"LIMIT","price":1,"qty":1}})";
  for (int i = 0; i < 200; ++i) cmd(ann, far_limit);
  EXPECT_EQ(cmd(ann, far_limit, 409).at("error"), "too many resting paper orders");
  EXPECT_EQ(pull(ann).at("orders").as_array().size(), 200u);
}

}  // namespace
}  // namespace ht::service
