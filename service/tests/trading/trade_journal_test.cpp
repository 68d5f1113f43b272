// The trade journal routes over real HTTP with a temporary database: rows are upserted by extId
// per account, paged newest close first without skipping or repeating rows that share a close
// time, the trader's tags and note outlive a re-post of the same trade, every row says whether
// the real or the paper account closed it, rows outside what the pages post are refused, and the
// service's own Binance sync folds the stand-in's fills into positions once.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <boost/json.hpp>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "app/runtime.h"
#include "net/clock.h"
#include "net/http_client.h"
#include "service/service.h"
#include "service/trading/binance_journal_sync.h"
#include "test_values.h"
#include "testbed/testbed.h"
#include "testbed/wait.h"

namespace ht::service {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using testbed::Catch;
using testbed::binance::Product;

constexpr std::int64_t kDayMs = 86'400'000;

testbed::Fixed dec(const char* text) { return *testbed::parse_fixed(text); }

class TradeJournalTest : public testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    dir_ = std::filesystem::temp_directory_path() /
           ("ht-journal-test-" + std::to_string(random()) + std::to_string(random()));
    auto client = net::HttpClient::make(runtime_.context());
    ASSERT_TRUE(client.ok());
    http_.emplace(std::move(*client));
    auto& b = testbed_.binance();
    b.add_symbol(Product::futures,
                 {"BTCUSDT", "BTC", "USDT", dec("0.1"), dec("0.001"), dec("0.001"), 0});
    b.add_symbol(Product::futures,
                 {"ETHUSDT", "ETH", "USDT", dec("0.01"), dec("0.001"), dec("0.001"), 0});
    b.add_account({kKey, kSecret, dec("10000"), {}});
    ASSERT_TRUE(testbed_.start().ok());
    start();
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
    options.dev_credential = "dev-secret";
    EXPECT_TRUE(options.endpoints.apply_overrides(testbed_.endpoints_json()).ok());
    service_ = std::make_unique<Service>(runtime_.context(), clock_, options);
    ASSERT_TRUE(service_->start().ok());
  }

  net::HttpResponse send(const std::string& method, const std::string& target,
                         const std::string& token, std::string body = {}) {
    net::HttpHeaders headers{{"Content-Type", "application/json"}};
    if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
    Catch<net::NetResult<net::HttpResponse>> reply;
    http_->request({method, service_->origin() + target, std::move(headers), std::move(body), 5s},
                   reply.callback());
    auto got = reply.wait();
    if (!got || !got->ok()) {
      ADD_FAILURE() << "no answer to " << method << " " << target;
      return {};
    }
    return std::move(got->value());
  }

  std::string dev_token() {
    const auto r = send("POST", "/auth/google", "", R"({"credential":"dev-secret"})");
    EXPECT_EQ(r.status, 200) << r.body;
    return std::string(json::parse(r.body).at("token").as_string());
  }

  // A second account, made through the sign-in form.
  std::string other_token() {
    Catch<net::NetResult<net::HttpResponse>> reply;
    http_->request({"POST",
                    service_->origin() + "/login",
                    {{"Content-Type", "application/x-www-form-urlencoded"}},
                    "callback=http%3A%2F%2F127.0.0.1%3A5999%2Fcallback&state=s&action=create&"
                    "login=bob&password=secret1",
                    5s},
                   reply.callback());
    const auto r = std::move(reply.wait()->value());
    const auto location = std::string(r.header("Location").value_or(""));
    const auto at = location.find("token=");
    EXPECT_NE(at, std::string::npos) << r.status << " " << r.body;
    return location.substr(at + 6, 64);
  }

  static json::object row(const std::string& ext_id, std::int64_t close_time, double pnl = 5) {
    return json::object{{"extId", ext_id},      {"symbol", "BTCUSDT"}, {"side", "LONG"},
                        {"entry", 100},         {"exit", 110},         {"sizeUsd", 55},
                        {"pnlUsd", pnl},        {"pnlPct", 9.09},      {"closeTime", close_time},
                        {"rMultiple", nullptr}, {"tags", "terminal"},  {"notifyTelegram", true}};
  }

  void post(const std::string& token, const json::object& body, int status = 200) {
    const auto r = send("POST", "/trades", token, json::serialize(body));
    EXPECT_EQ(r.status, status) << r.body;
  }

  json::object get(const std::string& token, const std::string& query) {
    const auto r = send("GET", "/trades" + query, token);
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body).as_object();
  }

  // A market order of the stand-in's account at the given mark, a second later than the last.
  void trade(const char* symbol, testbed::Side side, const char* qty, const char* price) {
    clock_.advance(1s);
    testbed_.binance().market(Product::futures).set_mark(symbol, dec(price));
    testbed::NewOrder n;
    n.account = kKey;
    n.symbol = symbol;
    n.side = side;
    n.type = testbed::OrderType::market;
    n.qty = dec(qty);
    ASSERT_TRUE(testbed_.binance().market(Product::futures).place(n).ok());
  }

  json::object sync(const std::string& token, int status = 200) {
    const auto r = send("POST", "/trades/sync-binance", token);
    EXPECT_EQ(r.status, status) << r.body;
    return json::parse(r.body).as_object();
  }

  std::filesystem::path dir_;
  ManualClock clock_{kNow};
  Runtime runtime_{2};
  testbed::Testbed testbed_{runtime_.context(), clock_};
  std::optional<net::HttpClient> http_;
  std::unique_ptr<Service> service_;
};

TEST_F(TradeJournalTest, UpsertsByExtIdAndKeepsTheTradersTagsAndNoteAcrossReposts) {
  const auto token = dev_token();
  post(token, row("t-BTCUSDT-1-500", kNow - 1000));
  post(token, row("t-BTCUSDT-1-500", kNow - 1000, 7));  // the same close posted again

  auto page = get(token, "?days=365&limit=200");
  ASSERT_EQ(page.at("trades").as_array().size(), 1u);
  auto stored = page.at("trades").as_array()[0].as_object();
  EXPECT_EQ(stored.at("pnlUsd").to_number<double>(), 7);
  EXPECT_EQ(stored.at("tags").as_string(), "terminal");
  EXPECT_FALSE(stored.contains("notifyTelegram")) << "the post's flag is not the trade's";
  EXPECT_TRUE(page.at("nextCursor").is_null());

  // An extId with characters a path must encode.
  const std::string odd = "t-BTC USDT/1?&-500";
  post(token, row(odd, kNow - 2000));
  const auto patched = send("PATCH", "/trades/t-BTC%20USDT%2F1%3F%26-500", token,
                            R"({"tags":"breakout,retest","note":"=1+1, a \"plan\""})");
  ASSERT_EQ(patched.status, 200) << patched.body;
  EXPECT_EQ(json::parse(patched.body).at("trade").at("tags").as_string(), "breakout,retest");

  // The live post, the poll and a sync of the same trade never drop what the trader wrote.
  post(token, row(odd, kNow - 2000, 9));
  const auto note_only =
      send("PATCH", "/trades/t-BTC%20USDT%2F1%3F%26-500", token, R"({"note":"second thoughts"})");
  ASSERT_EQ(note_only.status, 200) << note_only.body;
  page = get(token, "?days=365&limit=200");
  ASSERT_EQ(page.at("trades").as_array().size(), 2u);
  stored = page.at("trades").as_array()[1].as_object();
  EXPECT_EQ(stored.at("extId").as_string(), odd);
  EXPECT_EQ(stored.at("pnlUsd").to_number<double>(), 9);
  EXPECT_EQ(stored.at("tags").as_string(), "breakout,retest");
  EXPECT_EQ(stored.at("note").as_string(), "second thoughts");

  // A restart keeps all of it.
  service_.reset();
  start();
  stored = get(token, "").at("trades").as_array()[1].as_object();
  EXPECT_EQ(stored.at("tags").as_string(), "breakout,retest");
  EXPECT_EQ(send("PATCH", "/trades/none", token, R"({"note":"x"})").status, 404);
}

TEST_F(TradeJournalTest, EveryRowCarriesItsSourceAndRowsFromBeforeSourcesReadAsReal) {
  const auto token = dev_token();
  post(token, row("t-real", kNow - 3000));
  auto paper = row("p-paper", kNow - 2000);
  paper["source"] = "paper";
  post(token, paper);
  auto sources = [&] {
    std::map<std::string, std::string> by_id;
    const auto page = get(token, "");
    for (const auto& t : page.at("trades").as_array()) {
      by_id[std::string(t.at("extId").as_string())] = std::string(t.at("source").as_string());
    }
    return by_id;
  };
  EXPECT_EQ(sources(),
            (std::map<std::string, std::string>{{"p-paper", "paper"}, {"t-real", "real"}}));
  const auto patched = send("PATCH", "/trades/p-paper", token, R"({"note":"practice"})");
  ASSERT_EQ(patched.status, 200) << patched.body;
  EXPECT_EQ(json::parse(patched.body).at("trade").at("source").as_string(), "paper");

  // A journal file written before rows had a source: its table lacks the column.
  service_.reset();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ / "service.sqlite3").c_str(), &db), SQLITE_OK);
  const char* old_table = R"sql(
    CREATE TABLE old_trades AS SELECT account, ext_id, row, close_time, tags, note FROM trades;
    DROP TABLE trades;
    CREATE TABLE trades (account INTEGER NOT NULL, ext_id TEXT NOT NULL, row TEXT NOT NULL,
      close_time INTEGER NOT NULL, tags TEXT, note TEXT, PRIMARY KEY (account, ext_id));
    INSERT INTO trades SELECT * FROM old_trades WHERE ext_id = 't-real';
    DROP TABLE old_trades;
  )sql";
  EXPECT_EQ(sqlite3_exec(db, old_table, nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
  start();
  EXPECT_EQ(sources(), (std::map<std::string, std::string>{{"t-real", "real"}}));
  post(token, paper);
  EXPECT_EQ(sources(),
            (std::map<std::string, std::string>{{"p-paper", "paper"}, {"t-real", "real"}}));
}

// The service's other parts write the same file on their own connections (paper fills, sign-in
// touches, the guards): a row posted meanwhile waits for their commits instead of being lost.
TEST_F(TradeJournalTest, RowsPostedWhileAnotherConnectionWritesAreAllKept) {
  const auto token = dev_token();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ / "service.sqlite3").c_str(), &other), SQLITE_OK);
  sqlite3_busy_timeout(other, 5000);
  ASSERT_EQ(sqlite3_exec(other, "CREATE TABLE IF NOT EXISTS side_writes (n INTEGER)", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  std::atomic<bool> stop = false;
  std::thread writer([&] {
    while (!stop) {
      sqlite3_exec(other, "INSERT INTO side_writes VALUES (1)", nullptr, nullptr, nullptr);
      std::this_thread::sleep_for(200us);
    }
  });
  constexpr int kRows = 60;
  for (int i = 0; i < kRows; ++i) post(token, row("t-" + std::to_string(i), kNow - i));
  stop = true;
  writer.join();
  sqlite3_close(other);
  EXPECT_EQ(get(token, "?limit=200").at("trades").as_array().size(), std::size_t{kRows});
}

TEST_F(TradeJournalTest, RowsBelongToTheBearersAccount) {
  const auto mine = dev_token();
  const auto theirs = other_token();
  post(mine, row("t-1", kNow));
  post(theirs, row("t-2", kNow));
  for (const auto& [token, id] : {std::pair{mine, "t-1"}, std::pair{theirs, "t-2"}}) {
    const auto trades = get(token, "").at("trades").as_array();
    ASSERT_EQ(trades.size(), 1u);
    EXPECT_EQ(trades[0].at("extId").as_string(), id);
  }
  // Another account's trade is as unknown as a missing one, and stays untouched.
  EXPECT_EQ(send("PATCH", "/trades/t-1", theirs, R"({"tags":"x"})").status, 404);
  EXPECT_EQ(get(mine, "").at("trades").as_array()[0].at("tags").as_string(), "terminal");
  // The same extId in two accounts is two rows.
  post(theirs, row("t-1", kNow, -3));
  EXPECT_EQ(get(mine, "").at("trades").as_array()[0].at("pnlUsd").to_number<double>(), 5);
  for (const auto& [method, path] : {std::pair{"GET", "/trades"}, std::pair{"POST", "/trades"},
                                     std::pair{"PATCH", "/trades/t-1"}}) {
    EXPECT_EQ(send(method, path, "", "{}").status, 401) << method << " " << path;
  }
}

TEST_F(TradeJournalTest, RefusesRowsOutsideWhatThePagesPost) {
  const auto token = dev_token();
  auto with = [](const char* key, json::value value) {
    auto r = row("t-x", kNow);
    if (value.is_null()) {
      r.erase(key);
    } else {
      r[key] = std::move(value);
    }
    return json::serialize(r);
  };
  struct Case {
    const char* what;
    std::string body;
  };
  const Case cases[] = {
      {"not an object", "[1,2]"},
      {"not JSON", "{"},
      {"no extId", with("extId", nullptr)},
      {"empty extId", with("extId", "")},
      {"extId of 129 characters", with("extId", json::string(std::string(129, 'a')))},
      {"lower-case symbol", with("symbol", "btcusdt")},
      {"symbol with a path", with("symbol", "../X")},
      {"side of an order", with("side", "BUY")},
      {"no close time", with("closeTime", nullptr)},
      {"close time as text", with("closeTime", "1700000000000")},
      {"an infinite number", R"({"extId":"t-x","symbol":"BTCUSDT","side":"LONG","closeTime":1,)"
                             R"("pnlUsd":1e999})"},
      {"an infinite fill", R"({"extId":"t-x","symbol":"BTCUSDT","side":"LONG","closeTime":1,)"
                           R"("fills":{"opening":[{"price":-1e999}]}})"},
      {"tags as a list", with("tags", json::array{"a"})},
      {"a source other than real or paper", with("source", "demo")},
      {"source as a number", with("source", 1)},
      {"a row over 64 KB", with("note", json::string(std::string(65 * 1024, 'n')))},
  };
  for (const auto& c : cases) {
    const auto r = send("POST", "/trades", token, c.body);
    EXPECT_EQ(r.status, 400) << c.what << ": " << r.body;
    EXPECT_TRUE(json::parse(r.body).as_object().contains("error")) << c.what;
  }
  EXPECT_TRUE(get(token, "").at("trades").as_array().empty());

  post(token, row("t-x", kNow));
  const Case patches[] = {
      {"tags as a number", R"({"tags":5})"},
      {"note over 16 KB", "{\"note\":\"" + std::string(17 * 1024, 'n') + "\"}"},
      {"not an object", "\"x\""},
  };
  for (const auto& c : patches) {
    EXPECT_EQ(send("PATCH", "/trades/t-x", token, c.body).status, 400) << c.what;
  }
  for (const auto* query : {"?limit=0", "?limit=x", "?days=-1", "?before=abc", "?before=12"}) {
    EXPECT_EQ(send("GET", std::string("/trades") + query, token).status, 400) << query;
  }
}

TEST_F(TradeJournalTest, PagesNewestCloseFirstWithoutSkippingTiesAndHonoursDays) {
  const auto token = dev_token();
  // 450 trades over ten close times (45 share each), posted out of order, and one a year old.
  for (int i = 0; i < 450; ++i) {
    post(token, row("t-" + std::to_string(i), kNow - (i * 7 % 10) * 60'000));
  }
  post(token, row("t-old", kNow - 400 * kDayMs));

  struct Case {
    const char* query;
    std::size_t rows;
    std::size_t requests;
  };
  const Case cases[] = {
      {"?days=365&limit=200", 450, 3},
      {"?limit=200", 451, 3},
      {"?days=365&limit=1000", 450, 3},  // the page size is capped at 200
      {"?days=365&limit=100", 450, 5},
  };
  for (const auto& c : cases) {
    std::set<std::string> seen;
    std::int64_t last_close = std::numeric_limits<std::int64_t>::max();
    std::size_t requests = 0;
    std::string cursor;
    do {
      auto page = get(token, c.query + (cursor.empty() ? "" : "&before=" + cursor));
      ++requests;
      for (const auto& t : page.at("trades").as_array()) {
        const auto close = t.at("closeTime").to_number<std::int64_t>();
        EXPECT_LE(close, last_close) << c.query << ": newest close first";
        last_close = close;
        EXPECT_TRUE(seen.insert(std::string(t.at("extId").as_string())).second)
            << c.query << ": " << t.at("extId") << " repeated";
      }
      const auto& next = page.at("nextCursor");
      cursor = next.is_string() ? std::string(next.as_string()) : "";
    } while (!cursor.empty() && requests < 10);
    EXPECT_EQ(seen.size(), c.rows) << c.query;
    EXPECT_EQ(requests, c.requests) << c.query;
  }
}

// A row folded from the venue's fills (the service's sync and the pages' post the same row) takes
// the first stop the terminal recorded on its own row of one of the position's closes, and the R
// that stop gives the whole position; where no such row recorded a stop, R stays unknown.
TEST_F(TradeJournalTest, AFoldedRowTakesTheStopTheTerminalRecordedForItsClose) {
  struct Case {
    const char* name;
    const char* live_symbol;
    const char* side;
    json::value live_stop;
    std::int64_t live_close_offset;  // from the folded row's closing fill
    double entry;
    double exit;
    json::value posted_r;
    json::value want_r;
  };
  const Case cases[] = {
      {"a long's close recorded its stop", "BTCUSDT", "LONG", 95, 0, 100, 110, nullptr, 2.0},
      {"a short's close recorded its stop", "BTCUSDT", "SHORT", 105, 0, 100, 90, nullptr, 2.0},
      {"a loss measured in the same stop", "BTCUSDT", "LONG", 95, 0, 100, 97.5, nullptr, -0.5},
      {"the terminal's row knew no stop", "BTCUSDT", "LONG", nullptr, 0, 100, 110, nullptr,
       nullptr},
      {"another coin closed at that time", "ETHUSDT", "LONG", 95, 0, 100, 110, nullptr, nullptr},
      {"no close of the terminal at that time", "BTCUSDT", "LONG", 95, -1, 100, 110, nullptr,
       nullptr},
      {"a row posted with its own R keeps it", "BTCUSDT", "LONG", 95, 0, 100, 110, 1.5, 1.5},
  };
  const auto token = dev_token();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case at times of its own, so no case sees another's rows.
    const std::int64_t closed = kNow - 60'000 - 10'000 * ++n;
    const std::string folded_id = "bnc_BTCUSDT_" + std::to_string(n);
    auto live = row("t-live-" + std::to_string(n), closed + c.live_close_offset);
    live["symbol"] = c.live_symbol;
    live["side"] = c.side;
    live["initialStop"] = c.live_stop;
    post(token, live);
    const json::object fill{{"id", n},        {"side", "SELL"},    {"qty", "0.5"},
                            {"price", "110"}, {"commission", "0"}, {"realizedPnl", "5"},
                            {"time", closed}};
    auto folded = row(folded_id, closed);
    folded["side"] = c.side;
    folded["entry"] = c.entry;
    folded["exit"] = c.exit;
    folded["rMultiple"] = c.posted_r;
    folded["tags"] = "binance";
    folded["fills"] = json::object{{"opening", json::array{}}, {"closing", json::array{fill}}};
    post(token, folded);
    json::object stored;
    const auto trades = get(token, "").at("trades").as_array();
    for (const auto& t : trades) {
      if (t.at("extId").as_string() == folded_id) stored = t.as_object();
    }
    ASSERT_FALSE(stored.empty());
    if (c.want_r.is_null()) {
      EXPECT_TRUE(stored.at("rMultiple").is_null()) << stored.at("rMultiple");
    } else {
      EXPECT_NEAR(stored.at("rMultiple").to_number<double>(), c.want_r.to_number<double>(), 1e-12);
    }
  }
}

TEST_F(TradeJournalTest, TheServicesBinanceSyncFoldsTheVenuesFillsIntoPositionsOnce) {
  // Years after 2020-01-01, where the first sync starts reading the venue's income.
  clock_.set_wall_ms(kNow);
  const auto token = dev_token();
  EXPECT_EQ(sync(token, 409).at("error"), "no Binance key on the server");

  const auto put = send("PUT", "/account-key", token,
                        R"({"exchange":"BINANCE","apiKey":")" + std::string(kKey) +
                            R"(","apiSecret":")" + kSecret + R"("})");
  ASSERT_EQ(put.status, 200) << put.body;
  // A long of BTC closed in two fills, a short of ETH turned long by one fill (its commission
  // split between the close and the new position), the long still open.
  trade("BTCUSDT", testbed::Side::buy, "0.02", "30000");
  trade("BTCUSDT", testbed::Side::sell, "0.01", "30500");
  trade("BTCUSDT", testbed::Side::sell, "0.01", "31000");
  trade("ETHUSDT", testbed::Side::sell, "0.1", "2000");
  trade("ETHUSDT", testbed::Side::buy, "0.15", "1900");

  // A venue that fails leaves the cursor where it was: the next run still reads from the start.
  testbed::Fault down;
  down.scope = testbed::binance::kFuturesScope;
  down.method = "GET";
  down.path = "/fapi/v1/userTrades";
  down.status = 503;
  down.body = "{}";
  testbed_.faults().add(down);
  EXPECT_EQ(sync(token, 502).at("error"), "the venue is unreachable");

  auto done = sync(token);
  EXPECT_EQ(done.at("positionsSynced"), 2);
  EXPECT_EQ(done.at("symbolsChecked"), 2);
  auto trades = get(token, "").at("trades").as_array();
  ASSERT_EQ(trades.size(), 2u);
  std::map<std::string, json::object> by_symbol;
  for (const auto& t : trades) by_symbol[std::string(t.at("symbol").as_string())] = t.as_object();
  const auto& btc = by_symbol["BTCUSDT"];
  EXPECT_EQ(btc.at("side"), "LONG");
  EXPECT_EQ(btc.at("tags"), "binance");
  EXPECT_EQ(btc.at("extId").as_string(), "bnc_BTCUSDT_" + std::to_string(kNow + 1000));
  EXPECT_DOUBLE_EQ(btc.at("entry").to_number<double>(), 30000);
  EXPECT_DOUBLE_EQ(btc.at("exit").to_number<double>(), 30750);
  EXPECT_DOUBLE_EQ(btc.at("sizeUsd").to_number<double>(), 600);
  EXPECT_DOUBLE_EQ(btc.at("pnlPct").to_number<double>(), 2.5);
  EXPECT_EQ(btc.at("holdSec"), 2);
  EXPECT_EQ(btc.at("fills").at("closing").as_array().size(), 2u);
  // The profit less every commission of the position.
  double commission = 0;
  for (const auto* list : {"opening", "closing"}) {
    for (const auto& f : btc.at("fills").at(list).as_array()) {
      commission += std::stod(std::string(f.at("commission").as_string()));
    }
  }
  EXPECT_GT(commission, 0);
  EXPECT_NEAR(btc.at("pnlUsd").to_number<double>(), 15 - commission, 1e-9);
  const auto& eth = by_symbol["ETHUSDT"];
  EXPECT_EQ(eth.at("side"), "SHORT");
  ASSERT_EQ(eth.at("fills").at("closing").as_array().size(), 1u);
  EXPECT_EQ(eth.at("fills").at("closing").as_array()[0].at("qty"), "0.1");

  // Nothing new: nothing posted. Then the long left open closes and is folded with its carry.
  EXPECT_EQ(sync(token).at("positionsSynced"), 0);
  trade("ETHUSDT", testbed::Side::sell, "0.05", "1950");
  EXPECT_EQ(sync(token).at("positionsSynced"), 1);
  trades = get(token, "").at("trades").as_array();
  ASSERT_EQ(trades.size(), 3u);
  EXPECT_EQ(trades[0].at("side"), "LONG");
  EXPECT_EQ(trades[0].at("extId").as_string(), "bnc_ETHUSDT_" + std::to_string(kNow + 5000));
  EXPECT_EQ(trades[0].at("fills").at("opening").as_array()[0].at("qty"), "0.05");
}

// The service folds fills as the pages do (ui/packages/sim history), so a position synced by
// either side is the same row: the same cases, with the same figures.
TEST(FoldFills, GroupsFillsIntoPositionsAsThePagesDo) {
  std::int64_t id = 0;
  const auto fill = [&](const char* side, const char* qty, const char* price, std::int64_t time,
                        const char* pnl, const char* fee) {
    return JournalFill{++id, side, qty, price, fee, pnl, time};
  };
  const auto row = [](const std::string& body) { return json::parse(body).as_object(); };

  auto folded = fold_fills(
      "BTCUSDT",
      {fill("BUY", "1", "100", 1000, "0", "0.05"), fill("BUY", "1", "110", 2000, "0", "0.05"),
       fill("SELL", "2", "120", 5000, "30", "0.1")},
      std::nullopt);
  ASSERT_EQ(folded.rows.size(), 1u);
  EXPECT_FALSE(folded.carry);
  auto r = row(folded.rows[0]);
  EXPECT_EQ(r.at("extId").as_string(), "bnc_BTCUSDT_1000");
  EXPECT_EQ(r.at("side").as_string(), "LONG");
  EXPECT_DOUBLE_EQ(r.at("entry").to_number<double>(), 105);
  EXPECT_DOUBLE_EQ(r.at("exit").to_number<double>(), 120);
  EXPECT_DOUBLE_EQ(r.at("sizeUsd").to_number<double>(), 210);
  EXPECT_NEAR(r.at("pnlUsd").to_number<double>(), 29.8, 1e-12);
  EXPECT_NEAR(r.at("pnlPct").to_number<double>(), 15.0 / 105 * 100, 1e-12);
  EXPECT_EQ(r.at("closeTime"), 5000);
  EXPECT_EQ(r.at("holdSec"), 4);
  EXPECT_EQ(r.at("tags").as_string(), "binance");

  // One fill turns the long through zero: its fee is shared, its profit is the close's.
  folded = fold_fills(
      "ETHUSDT",
      {fill("BUY", "1", "100", 1000, "0", "0.3"), fill("SELL", "1.5", "90", 2000, "-10", "0.6")},
      std::nullopt);
  ASSERT_EQ(folded.rows.size(), 1u);
  r = row(folded.rows[0]);
  EXPECT_EQ(r.at("side").as_string(), "LONG");
  EXPECT_NEAR(r.at("pnlUsd").to_number<double>(), -10.7, 1e-12);
  ASSERT_TRUE(folded.carry);
  EXPECT_FALSE(folded.carry->long_side);
  EXPECT_DOUBLE_EQ(folded.carry->net_qty, -0.5);
  ASSERT_EQ(folded.carry->opening.size(), 1u);
  EXPECT_EQ(folded.carry->opening[0].qty, "0.5");
  EXPECT_EQ(folded.carry->opening[0].commission, "0.2");
  EXPECT_EQ(folded.carry->opening[0].realized_pnl, "0");

  // The carried short closes in the next run, at its own size.
  folded = fold_fills("ETHUSDT", {fill("BUY", "0.5", "80", 3000, "5", "0.1")}, folded.carry);
  ASSERT_EQ(folded.rows.size(), 1u);
  EXPECT_FALSE(folded.carry);
  r = row(folded.rows[0]);
  EXPECT_EQ(r.at("side").as_string(), "SHORT");
  EXPECT_EQ(r.at("extId").as_string(), "bnc_ETHUSDT_2000");
  EXPECT_DOUBLE_EQ(r.at("entry").to_number<double>(), 90);
  EXPECT_NEAR(r.at("pnlUsd").to_number<double>(), 4.7, 1e-12);
  EXPECT_NEAR(r.at("pnlPct").to_number<double>(), 10.0 / 90 * 100, 1e-12);
}

}  // namespace
}  // namespace ht::service
