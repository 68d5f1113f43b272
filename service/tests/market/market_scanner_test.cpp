// The market scanner over real sockets against the synthetic Binance markets of the stand-ins:
// walls parked and pulled there come and go on "/ws" with a growing lifetime, spot walls under
// their own frame type, a fast move gives one impulse, a repeating-size run shows in
// "/market/bots", and that route wants a token.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cmath>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>

#include "app/runtime.h"
#include "net/clock.h"
#include "net/http_client.h"
#include "net/ws_client.h"
#include "service/service.h"
#include "test_values.h"
#include "testbed/control.h"
#include "testbed/raw_socket.h"
#include "testbed/testbed.h"
#include "testbed/wait.h"

namespace ht::service {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;
using testbed::Catch;
using testbed::wait_for;

class MarketScannerTest : public testing::Test {
 protected:
  explicit MarketScannerTest(bool wall_maker = false,
                             std::vector<std::string> symbols = {"SOLUSDT"})
      : symbol_(symbols.front()),
        testbed_(runtime_.context(), clock_, synthetic_market(wall_maker, std::move(symbols))) {}

  void SetUp() override {
    ASSERT_TRUE(testbed_.start().ok());
    ServiceOptions options;
    options.data_dir = dir_;
    options.dev_credential = "dev-secret";
    ScannerOptions scanner;
    scanner.top_symbols = 5;
    options.scanner = scanner;
    ASSERT_TRUE(options.endpoints.apply_overrides(testbed_.endpoints_json()).ok());
    service_ = std::make_unique<Service>(runtime_.context(), clock_, options);
    ASSERT_TRUE(service_->start().ok());
  }

  void TearDown() override {
    if (socket_) socket_->close();
    service_.reset();
    testbed_.stop();
    runtime_.shutdown();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  static testbed::TestbedOptions synthetic_market(bool wall_maker,
                                                  std::vector<std::string> symbols) {
    testbed::TestbedOptions o;
    o.synthetic = std::move(symbols);
    o.synthetic_options.wall_maker = wall_maker;
    return o;
  }

  void control(const std::string& request) {
    ASSERT_EQ(testbed::apply_control(testbed_, request), R"({"ok":null})") << request;
  }

  // Subscribes to "/ws" and keeps every frame it sends.
  void subscribe() {
    auto origin = service_->origin();
    origin.replace(0, 4, "ws");
    Catch<net::NetResult<net::WsConnection>> connected;
    ws_.connect(origin + "/ws", {}, connected.callback());
    auto got = connected.wait();
    ASSERT_TRUE(got && got->ok());
    socket_ = got->value();
    read_next();
  }

  void read_next() {
    socket_->read([this](net::NetResult<std::optional<net::WsMessage>> message) {
      if (!message || !*message) return;
      {
        std::lock_guard lock(mutex_);
        frames_.push_back(json::parse((*message)->data).as_object());
      }
      read_next();
    });
  }

  std::vector<json::object> frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }

  // Moves the clock a step of the market at a time until `done` holds, at most `steps` steps.
  bool pump_until(const std::function<bool()>& done, int steps = 300) {
    for (int i = 0; i < steps; ++i) {
      if (done()) return true;
      clock_.advance(100ms);
      const auto now = clock_.wall_ms();
      wait_for([&] {
        for (auto p : {testbed::binance::Product::futures, testbed::binance::Product::spot}) {
          const auto book = testbed_.binance().synthetic(p).book(symbol_);
          if (!book || book->at("E").as_int64() != now) return false;
        }
        return true;
      });
      if (wait_for(done, 20ms)) return true;
    }
    return done();
  }

  // The wall of the newest frame of `type` at `price` on `side`, if any.
  std::optional<json::object> wall(const std::string& type, const std::string& side, double price) {
    const auto all = frames();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      if (it->at("type").as_string() != type) continue;
      for (const auto& w : it->at("data").as_array()) {
        const auto& o = w.as_object();
        if (o.at("symbol").as_string() == "SOLUSDT" && o.at("side").as_string() == side &&
            std::abs(o.at("price").to_number<double>() - price) < 1e-9) {
          return o;
        }
      }
      return std::nullopt;
    }
    return std::nullopt;
  }

  std::size_t count_of(const std::string& type) {
    std::size_t n = 0;
    for (const auto& f : frames()) n += f.at("type").as_string() == type;
    return n;
  }

  net::HttpResponse request(const std::string& method, const std::string& target,
                            net::HttpHeaders headers, std::string body = {}) {
    Catch<net::NetResult<net::HttpResponse>> reply;
    http_.request({method, service_->origin() + target, std::move(headers), std::move(body), 5s},
                  reply.callback());
    auto got = reply.wait();
    if (!got || !got->ok()) {
      ADD_FAILURE() << "no answer to " << target;
      return {};
    }
    return std::move(got->value());
  }

  net::HttpResponse get(const std::string& target, net::HttpHeaders headers = {}) {
    return request("GET", target, std::move(headers));
  }

  net::HttpResponse post(const std::string& target, const std::string& bearer, std::string body) {
    return request("POST", target,
                   {{"Content-Type", "application/json"}, {"Authorization", bearer}},
                   std::move(body));
  }

  std::string token() {
    const auto got = request("POST", "/auth/google", {{"Content-Type", "application/json"}},
                             R"({"credential":"dev-secret"})");
    if (got.status != 200) return {};
    return std::string(json::parse(got.body).at("token").as_string());
  }

  const std::string symbol_;  // the first synthetic market
  ManualClock clock_{kNow};
  Runtime runtime_{2};
  testbed::Testbed testbed_;
  std::filesystem::path dir_ = std::filesystem::temp_directory_path() /
                               ("ht-scanner-test-" + std::to_string(std::random_device{}()));
  std::unique_ptr<Service> service_;
  net::HttpClient http_ = *net::HttpClient::make(runtime_.context());
  net::WsClient ws_ = *net::WsClient::make(runtime_.context());
  std::optional<net::WsConnection> socket_;
  std::mutex mutex_;
  std::vector<json::object> frames_;
};

TEST_F(MarketScannerTest, AParkedWallComesWithAGrowingLifetimeAndLeavesWhenPulled) {
  subscribe();
  control(
      R"({"op":"park_wall","product":"futures","symbol":"SOLUSDT","side":"bid","price":"147.00","qty":"10000"})");
  control(
      R"({"op":"park_wall","product":"spot","symbol":"SOLUSDT","side":"ask","price":"153.00","qty":"8000"})");
  ASSERT_TRUE(pump_until([&] { return wall("global_update", "bid", 147).has_value(); }));
  const auto first = *wall("global_update", "bid", 147);
  // The wall rests on top of what the other makers keep at its price.
  EXPECT_GE(first.at("quantity").to_number<double>(), 10'000);
  EXPECT_DOUBLE_EQ(first.at("value_usd").to_number<double>(),
                   147 * first.at("quantity").to_number<double>());
  EXPECT_GT(first.at("zscore").to_number<double>(), 3);
  const auto mid = first.at("mid_price").to_number<double>();
  EXPECT_NEAR(first.at("distance_pct").to_number<double>(), (147 - mid) / mid * 100, 1e-9);
  EXPECT_LT(first.at("distance_pct").to_number<double>(), 0);

  // The same wall a few seconds on has rested longer.
  const auto lifetime = first.at("lifetime_sec").to_number<double>();
  ASSERT_TRUE(pump_until([&] {
    const auto later = wall("global_update", "bid", 147);
    return later && later->at("lifetime_sec").to_number<double>() >= lifetime + 2;
  }));

  // Spot walls come under their own frame type, and never as futures walls.
  ASSERT_TRUE(pump_until([&] { return wall("global_update_spot", "ask", 153).has_value(); }));
  EXPECT_FALSE(wall("global_update", "ask", 153));

  control(
      R"({"op":"pull_wall","product":"futures","symbol":"SOLUSDT","side":"bid","price":"147.00"})");
  EXPECT_TRUE(pump_until([&] { return !wall("global_update", "bid", 147).has_value(); }));
  EXPECT_TRUE(wall("global_update_spot", "ask", 153));
}

TEST_F(MarketScannerTest, AFastMoveGivesOneImpulseAndPingsKeepTheStreamAlive) {
  subscribe();
  ASSERT_TRUE(pump_until([&] { return count_of("global_update") > 0; }));
  control(R"({"op":"move_market","product":"futures","symbol":"SOLUSDT","price":"157"})");
  ASSERT_TRUE(pump_until([&] { return count_of("impulse") > 0; }, 400));
  // The move runs on to its target and a while beyond: still one impulse.
  pump_until([] { return false; }, 250);
  EXPECT_EQ(count_of("impulse"), 1u);
  EXPECT_EQ(count_of("impulse_spot"), 0u);
  EXPECT_GT(count_of("ping"), 0u);
  for (const auto& f : frames()) {
    if (f.at("type").as_string() != "impulse") continue;
    EXPECT_EQ(f.at("symbol").as_string(), "SOLUSDT");
    EXPECT_GE(f.at("change_pct").to_number<double>(), 2);
    EXPECT_GT(f.at("ts").to_number<double>(), 1e12);
  }
}

TEST_F(MarketScannerTest, ARepeatingSizeRunShowsInTheDetectedBotsForSignedInUsersOnly) {
  EXPECT_EQ(get("/market/bots").status, 401);
  EXPECT_EQ(get("/api/market/bots", {{"Authorization", "Bearer not-a-token"}}).status, 401);
  const auto bearer = "Bearer " + token();
  control(
      R"({"op":"start_run","product":"futures","symbol":"SOLUSDT","side":"buy","qty":"400","every_ms":500})");
  json::object row;
  ASSERT_TRUE(pump_until([&] {
    const auto reply = get("/api/market/bots", {{"Authorization", bearer}});
    if (reply.status != 200) return false;
    const auto body = json::parse(reply.body);
    for (const auto& r : body.at("bots").as_array()) {
      if (r.at("symbol").as_string() == "SOLUSDT" && r.at("count").to_number<double>() >= 6) {
        row = r.as_object();
        return true;
      }
    }
    return false;
  }));
  EXPECT_EQ(row.at("side").as_string(), "buy");
  EXPECT_NEAR(row.at("usd").to_number<double>(), 400 * 150, 400 * 150 * 0.1);
  EXPECT_EQ(row.at("gapMs").to_number<double>(), 500);
  EXPECT_DOUBLE_EQ(row.at("totalUsd").to_number<double>(),
                   row.at("count").to_number<double>() * row.at("usd").to_number<double>());
  EXPECT_LT(row.at("firstSeen").to_number<double>(), row.at("lastSeen").to_number<double>());

  // A stopped run is over once it has been silent for four of its gaps.
  control(R"({"op":"stop_run","product":"futures","symbol":"SOLUSDT"})");
  EXPECT_TRUE(pump_until([&] {
    const auto reply = get("/market/bots", {{"Authorization", bearer}});
    return reply.status == 200 && json::parse(reply.body).at("bots").as_array().empty();
  }));
}

// "/ws" needs no sign-in: strangers' streams, read or not, are held to a cap of their own, so
// that signed-in requests are still served while they stay open.
TEST_F(MarketScannerTest, StreamsPastTheirCapAreRefusedWhileSignedInRequestsAreServed) {
  const auto bearer = "Bearer " + token();
  const auto port = service_->port();
  const auto open_stream = [port]() -> std::pair<std::optional<testbed::RawSocket>, std::string> {
    auto socket = testbed::RawSocket::connect(port);
    if (!socket) return {};
    socket->write(
        "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    auto head = socket->read_until("\r\n\r\n", testbed::kWait);
    return {std::move(socket), std::move(head)};
  };
  std::vector<testbed::RawSocket> streams;  // never read
  for (int i = 0; i < 32; ++i) {
    auto [socket, head] = open_stream();
    ASSERT_TRUE(socket && head.starts_with("HTTP/1.1 101")) << i << ": " << head;
    streams.push_back(std::move(*socket));
  }
  auto [extra, head] = open_stream();
  ASSERT_TRUE(extra);
  EXPECT_TRUE(head.starts_with("HTTP/1.1 503")) << head;
  EXPECT_NE((head + extra->read_until("later", testbed::kWait))
                .find("too many scanner streams are open: try again later"),
            std::string::npos);
  EXPECT_EQ(get("/market/bots", {{"Authorization", bearer}}).status, 200);

  // A stream that ends makes room for another.
  streams.pop_back();
  EXPECT_TRUE(wait_for([&] { return open_stream().second.starts_with("HTTP/1.1 101"); }));
}

TEST_F(MarketScannerTest, APaperOrderOnAScannedSymbolFillsFromTheScannersOwnConnection) {
  auto& streams = testbed_.binance().streams(testbed::binance::Product::futures);
  ASSERT_TRUE(pump_until([&] {
    return streams.subscribed("solusdt@trade") && streams.subscribed("!forceOrder@arr");
  }));
  const auto sockets = streams.open_sockets();
  const auto bearer = "Bearer " + token();
  const auto placed = post(
      "/virtual/cmd", bearer,
      R"({"cmd":"place_order","args":{"symbol":"SOLUSDT","side":"BUY","orderType":"MARKET","qty":2}})");
  ASSERT_EQ(placed.status, 200) << placed.body;
  ASSERT_TRUE(pump_until([&] {
    const auto state = get("/virtual", {{"Authorization", bearer}});
    return state.status == 200 &&
           !json::parse(state.body).at("state").at("positions").as_array().empty();
  }));
  const auto state = json::parse(get("/virtual", {{"Authorization", bearer}}).body);
  const auto entry = state.at("state").at("positions").at(0).at("entry").to_number<double>();
  EXPECT_NEAR(entry, 150, 150 * 0.05);
  // The paper account follows the symbol on the connection the scanner opened: no second one.
  EXPECT_EQ(streams.open_sockets(), sockets);
}

// The offline demo's markets park and pull walls on their own: the radar shows them with nobody
// steering the market.
class DemoScannerTest : public MarketScannerTest {
 protected:
  DemoScannerTest() : MarketScannerTest(true) {}
};

TEST_F(DemoScannerTest, TheWallMakersWallsReachTheRadarWithNoSteering) {
  subscribe();
  const auto big_wall = [&] {
    for (const auto& f : frames()) {
      if (f.at("type").as_string() != "global_update") continue;
      for (const auto& w : f.at("data").as_array()) {
        if (w.at("value_usd").to_number<double>() >= 499'000) return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(pump_until(big_wall, 600));
}

// OKX, Bybit and Bitget are scanned under the same rule, each under its own frame type, with a
// wall's dollar value taken from base units: on OKX, whose book counts contracts of 0.01 BTC, a
// wall the venue shows as N contracts is N × 0.01 BTC. The oracle is the venue's own book as
// its stand-in holds it.
class VenueScannerTest : public MarketScannerTest {
 protected:
  VenueScannerTest() : MarketScannerTest(true, {"BTCUSDT"}) {}
};

TEST_F(VenueScannerTest, EachVenuesWallsComeWithTheirDollarValueFromTheContractSize) {
  struct Case {
    testbed::FeedVenue venue;
    const char* type;
    const char* instrument;
    double contract;  // base units per size unit on the venue's book
  };
  const Case cases[] = {
      {testbed::FeedVenue::okx, "global_update_okx", "BTC-USDT-SWAP", 0.01},
      {testbed::FeedVenue::bybit, "global_update_bybit", "BTCUSDT", 1},
      {testbed::FeedVenue::bitget, "global_update_bitget", "BTCUSDT", 1},
  };
  subscribe();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // A wall of the newest frame of the venue that the venue's book holds as it is now.
    std::optional<json::object> found;
    const auto venue_wall = [&] {
      const auto all = frames();
      for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if (it->at("type").as_string() != c.type) continue;
        const auto book = testbed_.public_feed(c.venue).book(c.instrument, 1'000'000);
        if (!book) return false;
        for (const auto& w : it->at("data").as_array()) {
          const auto& o = w.as_object();
          if (o.at("symbol").as_string() != "BTCUSDT" ||
              o.at("value_usd").to_number<double>() < 499'000) {
            continue;
          }
          const double price = o.at("price").to_number<double>();
          const auto& levels = o.at("side").as_string() == "bid" ? book->bids : book->asks;
          for (const auto& [p, q] : levels) {
            if (std::abs(std::stod(p) - price) < 1e-9 &&
                std::abs(std::stod(q) * c.contract - o.at("quantity").to_number<double>()) < 1e-9) {
              found = o;
              return true;
            }
          }
        }
        return false;
      }
      return false;
    };
    ASSERT_TRUE(pump_until(venue_wall, 900));
    const double price = found->at("price").to_number<double>();
    const double quantity = found->at("quantity").to_number<double>();
    const double usd = found->at("value_usd").to_number<double>();
    EXPECT_NEAR(usd, price * quantity, 1e-6 * usd);
    // The wall maker parks half a million to three million dollars on top of the book.
    EXPECT_LT(usd, 4'000'000);
  }
}

// Each venue's coins are ranked by that venue's own 24 h volume (its tickers), so a coin that
// venue lists alone, with no Binance market to rank it, is scanned there too: a wall parked in
// its book comes under the venue's frame type at its dollar value.
class VenueOnlyScannerTest : public MarketScannerTest {
 protected:
  VenueOnlyScannerTest() : MarketScannerTest(false, {"OKBUSDT", "MNTUSDT", "BGBUSDT"}) {}

  // Moves the clock a scan step at a time until `done` holds, at most `steps` steps.
  bool pump(const std::function<bool()>& done, int steps) {
    for (int i = 0; i < steps; ++i) {
      if (done()) return true;
      clock_.advance(100ms);
      if (wait_for(done, 20ms)) return true;
    }
    return done();
  }
};

TEST_F(VenueOnlyScannerTest, ACoinListedOnOneVenueAloneHasItsParkedWallPublished) {
  struct Case {
    const char* venue;       // the stand-in's product name, and the frame type's suffix
    const char* instrument;  // the venue's own name of the coin
    const char* symbol;      // as the scanner publishes it
    double price;
    double qty;  // base units
  };
  const Case cases[] = {
      {"okx", "OKB-USDT-SWAP", "OKBUSDT", 49, 30'000},
      {"bybit", "MNTUSDT", "MNTUSDT", 0.998, 1'500'000},
      {"bitget", "BGBUSDT", "BGBUSDT", 4.99, 300'000},
  };
  subscribe();
  for (const auto& c : cases) {
    control(json::serialize(json::object{{"op", "park_wall"},
                                         {"product", c.venue},
                                         {"symbol", c.instrument},
                                         {"side", "bid"},
                                         {"price", fmt::format("{}", c.price)},
                                         {"qty", fmt::format("{}", c.qty)}}));
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.venue);
    const auto type = std::string("global_update_") + c.venue;
    std::optional<json::object> found;
    const auto parked = [&] {
      for (const auto& f : frames()) {
        if (f.at("type").as_string() != type) continue;
        for (const auto& w : f.at("data").as_array()) {
          const auto& o = w.as_object();
          if (o.at("symbol").as_string() == c.symbol && o.at("side").as_string() == "bid" &&
              std::abs(o.at("price").to_number<double>() - c.price) < 1e-9) {
            found = o;
            return true;
          }
        }
      }
      return false;
    };
    ASSERT_TRUE(pump(parked, 600));
    // The level holds the parked size on top of what the synthetic book rests there.
    const double quantity = found->at("quantity").to_number<double>();
    EXPECT_GE(quantity, c.qty);
    EXPECT_NEAR(found->at("value_usd").to_number<double>(), c.price * quantity,
                1e-6 * c.price * quantity);
  }
}

}  // namespace
}  // namespace ht::service
