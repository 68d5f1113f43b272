// The control interface in JSON, the halvern-testbed program, and stand-ins over TLS.

#include "testbed/control.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/runtime.h"
#include "net/http_client.h"
#include "stand_in_fixture.h"
#include "testbed/test_ca.h"

extern char** environ;

namespace ht::testbed {
namespace {

using ControlOps = StandInTest;

TEST_F(ControlOps, OperationsChangeTheStandInsAndBadOnesSayWhy) {
  struct Case {
    const char* request;
    const char* reply;  // exact
  };
  const Case cases[] = {
      {R"({"op":"set_mark","product":"futures","symbol":"BTCUSDT","price":"31000.5"})",
       R"({"ok":null})"},
      {R"({"op":"add_account","api_key":"k2","secret":"s2","futures_wallet":"5","spot":{"BTC":"2"}})",
       R"({"ok":null})"},
      {R"({"op":"add_symbol","product":"spot","symbol":"ETHBTC","base":"ETH","quote":"BTC","tick":"0.00001","step":"0.001"})",
       R"({"ok":null})"},
      {R"({"op":"fault","scope":"binance.spot.rest","path":"/api/v3/time","action":"respond","status":500,"body":{"code":-1000}})",
       R"({"ok":null})"},
      {R"({"op":"release"})", R"({"ok":0})"},
      {R"({"op":"set_funding","symbol":"BTCUSDT","rate":"0.0003","next_funding_ms":1700000240000})",
       R"({"ok":null})"},
      {R"({"op":"set_funding","symbol":"BTCUSDT","rate":0.0003})",
       R"({"error":"`rate` must be a string"})"},
      {R"({"op":"set_mark","product":"futures","symbol":"BTCUSDT","price":31000})",
       R"({"error":"`price` must be a string"})"},
      {R"({"op":"set_mark","product":"options","symbol":"BTCUSDT","price":"1"})",
       R"({"error":"`product` must be \"futures\" or \"spot\""})"},
      {R"({"op":"fault","action":"explode"})",
       R"({"error":"`action` must be delay, hold, close, reset or respond"})"},
      {R"({"op":"launch"})", R"({"error":"unknown operation `launch`"})"},
      {R"([1,2])", R"({"error":"the request must be one JSON object"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(apply_control(testbed_, c.request), c.reply) << c.request;

  EXPECT_EQ(testbed_.binance().market(Product::futures).mark("BTCUSDT"), dec("31000.5"));
  EXPECT_EQ(testbed_.binance().market(Product::futures).account("k2")->wallet, dec("5"));
  EXPECT_TRUE(testbed_.binance().market(Product::spot).instrument("ETHBTC"));
  auto faulted = send("GET", Product::spot, "/api/v3/time");
  ASSERT_TRUE(faulted.ok());
  EXPECT_EQ(faulted->status, 500);
  EXPECT_EQ(faulted->body, R"({"code":-1000})");
  const auto premium = send("GET", Product::futures, "/fapi/v1/premiumIndex?symbol=BTCUSDT");
  ASSERT_TRUE(premium.ok());
  const auto funding = json::parse(premium->body);
  EXPECT_EQ(funding.at("lastFundingRate"), "0.00030000");
  EXPECT_EQ(funding.at("nextFundingTime"), 1'700'000'240'000);
  const auto endpoints = json::parse(apply_control(testbed_, R"({"op":"endpoints"})"));
  EXPECT_EQ(endpoints.at("ok").at("binance.spot.rest"), json::value(origin(Product::spot)));
}

TEST_F(ControlOps, AFaultAfterSomeRequestsLetsThemThroughAndAnswersTheNext) {
  ASSERT_EQ(
      apply_control(
          testbed_,
          R"({"op":"fault","scope":"binance.spot.rest","path":"/api/v3/time","action":"respond","status":400,"body":{"code":-1},"after":1})"),
      R"({"ok":null})");
  std::vector<int> statuses;
  for (int i = 0; i < 3; ++i) {
    auto reply = send("GET", Product::spot, "/api/v3/time");
    ASSERT_TRUE(reply.ok());
    statuses.push_back(reply->status);
  }
  EXPECT_EQ(statuses, (std::vector<int>{200, 400, 200}));
}

TEST(TestbedOverTls, ServesHttpsAndWssWithTheGivenIdentity) {
  const auto certs = make_test_certificates();
  ManualClock clock(1'700'000'000'000);
  Runtime runtime(2);
  Testbed testbed(
      runtime.context(), clock,
      {net::TlsIdentity{certs.server_chain_pem, certs.server_key_pem}, "", binance::Pace::fast});
  ASSERT_TRUE(testbed.start().ok());
  const auto endpoints = testbed.endpoints();
  EXPECT_TRUE(endpoints.at("binance.futures.rest").starts_with("https://127.0.0.1:"));
  EXPECT_TRUE(endpoints.at("binance.spot.ws").starts_with("wss://127.0.0.1:"));
  auto client = *net::HttpClient::make(runtime.context(), {.extra_ca_pem = certs.ca_pem});
  Catch<net::NetResult<net::HttpResponse>> reply;
  client.request({"GET", endpoints.at("binance.futures.rest") + "/fapi/v1/time"}, reply.callback());
  auto got = reply.wait();
  ASSERT_TRUE(got && got->ok()) << (got ? got->error() : "no reply");
  EXPECT_EQ((*got)->body, R"({"serverTime":1700000000000})");
}

// The program itself, started as the demo script starts it.
class Program {
 public:
  explicit Program(std::vector<std::string> args) {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    args.insert(args.begin(), HT_TESTBED_EXE);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, HT_TESTBED_EXE, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    out_ = out[0];
  }
  ~Program() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }

  std::optional<std::string> first_line(std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    std::string line;
    while (line.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
        return std::nullopt;
      char buf[4096];
      const auto n = read(out_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      line.append(buf, static_cast<std::size_t>(n));
    }
    return line.substr(0, line.find('\n'));
  }

  // Sends SIGTERM and waits (bounded) for the exit status.
  std::optional<int> terminate(std::chrono::milliseconds bound) {
    kill(pid_, SIGTERM);
    int status = 0;
    if (!wait_for([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, bound)) {
      return std::nullopt;
    }
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool exited_ = false;
};

TEST(HalvernTestbedProgram, PrintsItsOriginsTakesControlOperationsAndStopsOnSigterm) {
  const auto file = std::filesystem::temp_directory_path() /
                    ("ht_testbed_endpoints_" + std::to_string(getpid()) + ".json");
  Program program({"--recorded", HT_RECORDED_DIR, "--endpoints-file", file.string()});
  const auto line = program.first_line(kWait);
  ASSERT_TRUE(line) << "the program printed no line";
  const auto printed = json::parse(*line);
  const auto& endpoints = printed.at("endpoints").as_object();
  for (const char* name :
       {"binance.futures.rest", "binance.futures.ws", "binance.futures.testnet.rest",
        "binance.futures.testnet.ws", "binance.spot.rest", "binance.spot.ws",
        "binance.spot.testnet.rest", "binance.spot.testnet.ws"}) {
    ASSERT_TRUE(endpoints.contains(name)) << name;
    const std::string_view origin = endpoints.at(name).as_string();
    EXPECT_TRUE(origin.starts_with("http://127.0.0.1:") || origin.starts_with("ws://127.0.0.1:"))
        << origin;
  }
  // The file holds the same object, ready for HT_ENDPOINTS.
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(json::parse(text.str()), printed.at("endpoints"));
  std::filesystem::remove(file);

  Runtime runtime(1);
  auto client = *net::HttpClient::make(runtime.context());
  auto call = [&](std::string method, std::string url, std::string body) {
    Catch<net::NetResult<net::HttpResponse>> reply;
    client.request({std::move(method), std::move(url), {}, std::move(body)}, reply.callback());
    auto got = reply.wait();
    EXPECT_TRUE(got && got->ok());
    return got && got->ok() ? (*got)->body : std::string();
  };
  const std::string control(printed.at("control").as_string());
  const std::string futures(endpoints.at("binance.futures.rest").as_string());
  EXPECT_EQ(call("POST", control + "/control",
                 R"({"op":"set_mark","product":"futures","symbol":"SUSHIUSDT","price":"9.5"})"),
            R"({"ok":null})");
  const auto premium =
      json::parse(call("GET", futures + "/fapi/v1/premiumIndex?symbol=SUSHIUSDT", ""));
  EXPECT_EQ(premium.at("markPrice"), "9.50000000");
  const auto depth =
      json::parse(call("GET", futures + "/fapi/v1/depth?symbol=SUSHIUSDT&limit=5", ""));
  EXPECT_EQ(depth.at("lastUpdateId"), 600859605926);  // the recorded snapshot

  EXPECT_EQ(program.terminate(kWait), 0);
}

}  // namespace
}  // namespace ht::testbed
