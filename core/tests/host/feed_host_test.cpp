// The market feed through the real halvern-core process, pointed at the Binance stand-in by an
// HT_ENDPOINTS file: the lines a page would read while it subscribes, joins, and leaves.

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/runtime.h"
#include "testbed/testbed.h"
#include "testbed/wait.h"

extern char** environ;

namespace ht {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using testbed::binance::Product;

// One halvern-core process: requests go to its standard input, its output lines are kept.
class HostProcess {
 public:
  explicit HostProcess(const std::vector<std::string>& env_extra) {
    int to_host[2];
    int from_host[2];
    EXPECT_EQ(pipe2(to_host, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(from_host, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_host[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_host[1], 1);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.insert(env.end(), env_extra.begin(), env_extra.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char path[] = HT_CORE_HOST;
    char* argv[] = {path, nullptr};
    EXPECT_EQ(posix_spawn(&pid_, path, &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(to_host[0]);
    close(from_host[1]);
    input_ = to_host[1];
    output_ = from_host[0];
    reader_ = std::thread([this] {
      std::string pending;
      char buffer[4096];
      for (ssize_t n; (n = read(output_, buffer, sizeof buffer)) > 0;) {
        pending.append(buffer, static_cast<std::size_t>(n));
        std::lock_guard lock(mutex_);
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
          lines_.push_back(pending.substr(0, end));
          pending.erase(0, end + 1);
        }
        changed_.notify_all();
      }
    });
  }

  // Ends the input; the host answers what is left and exits. Its exit status.
  int finish() {
    if (input_ >= 0) close(input_);
    input_ = -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    if (reader_.joinable()) reader_.join();
    close(output_);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  ~HostProcess() {
    if (input_ >= 0) finish();
  }

  void send(const std::string& line) {
    const std::string text = line + "\n";
    EXPECT_EQ(write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // The index of the first line at or after `from` that `match` accepts.
  std::optional<std::size_t> wait(const std::function<bool(const json::value&)>& match,
                                  std::size_t from = 0, std::chrono::milliseconds bound = 10s) {
    std::unique_lock lock(mutex_);
    std::optional<std::size_t> found;
    changed_.wait_for(lock, bound, [&] {
      for (std::size_t i = from; i < lines_.size(); ++i) {
        if (match(json::parse(lines_[i]))) {
          found = i;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  // The reply to a call.
  std::string call(int id, const std::string& cmd, const std::string& args) {
    send(fmt::format(R"({{"id":{},"cmd":"{}","args":{}}})", id, cmd, args));
    const auto at = wait(
        [&](const json::value& v) { return v.as_object().contains("id") && v.at("id") == id; });
    if (!at) return "no answer";
    return line(*at);
  }

  std::string line(std::size_t index) {
    std::lock_guard lock(mutex_);
    return lines_.at(index);
  }

  std::size_t size() {
    std::lock_guard lock(mutex_);
    return lines_.size();
  }

 private:
  pid_t pid_ = 0;
  int input_ = -1;
  int output_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// An event line of the BTCUSDT futures feed with this name.
std::function<bool(const json::value&)> event(std::string name,
                                              std::function<bool(const json::value&)> also = {}) {
  return [name, also](const json::value& v) {
    const auto* e = v.as_object().if_contains("event");
    if (e == nullptr || *e != name.c_str()) return false;
    const auto& payload = v.at("payload");
    const auto& first = payload.is_array() ? payload.as_array().at(0) : payload;
    return first.at("symbol") == "BTCUSDT" && (!also || also(payload));
  };
}

TEST(HostFeed, ASubscribedSymbolStreamsItsEventsAndTheLastLeaveStopsIt) {
  Runtime runtime(2);
  testbed::Testbed stand_in(runtime.context(), system_clock());
  stand_in.binance().add_symbol(Product::futures,
                                {"BTCUSDT", "BTC", "USDT", 10'000'000, 100'000, 100'000});
  stand_in.binance().set_depth(
      Product::futures, "BTCUSDT",
      R"({"lastUpdateId":1000,"bids":[["100.0","1"]],"asks":[["101.0","1"]]})");
  ASSERT_TRUE(stand_in.start().ok());
  auto& streams = stand_in.binance().streams(Product::futures);

  const auto dir =
      std::filesystem::temp_directory_path() / ("ht_host_feed_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "endpoints.json") << stand_in.endpoints_json();
  HostProcess host(
      {"HT_ENDPOINTS=" + (dir / "endpoints.json").string(), "XDG_DATA_HOME=" + dir.string()});

  EXPECT_EQ(host.call(1, "subscribe_symbol", R"({"symbol":"btcusdt"})"), R"({"id":1,"ok":null})");
  const auto snapshot = host.wait(event("bookSnapshot"));
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(host.wait(event("feedHealth")));
  ASSERT_TRUE(testbed::wait_for([&] { return streams.open_sockets() == 1; }));

  streams.publish(
      "btcusdt@depth@100ms",
      R"({"e":"depthUpdate","E":1,"U":999,"u":1002,"pu":998,"b":[["100.0","3"]],"a":[]})");
  streams.publish(
      "btcusdt@trade",
      R"({"e":"trade","E":1,"T":1700000000000,"p":"100.5","q":"2","m":false,"X":"MARKET"})");
  const auto delta = host.wait(event("bookDelta", [](const json::value& p) {
    return p.at("bids") == json::parse("[[100.0,3.0]]") && p.at("seq") == 1002;
  }));
  ASSERT_TRUE(delta);
  EXPECT_GT(*delta, *snapshot);
  EXPECT_TRUE(host.wait(event("tapeTrade", [](const json::value& p) {
    return p.as_array().size() == 1 && p.as_array().at(0).at("price") == 100.5;
  })));
  EXPECT_TRUE(host.wait(event("clusterUpdate")));

  // A second window joins: its catch-up pair, the snapshot stamped when it is sent.
  const auto joined = host.size();
  EXPECT_EQ(host.call(2, "subscribe_symbol", R"({"symbol":"BTCUSDT","venue":"binance"})"),
            R"({"id":2,"ok":null})");
  const auto again = host.wait(event("bookSnapshot",
                                     [](const json::value& p) {
                                       return p.at("seq") == 1002 && p.at("ts") == p.at("emitTs");
                                     }),
                               joined);
  EXPECT_TRUE(again);
  EXPECT_TRUE(
      host.wait(event("clusterUpdate",
                      [](const json::value& p) { return p.at("candles").as_array().size() == 1; }),
                joined));

  // One window leaves: the feed goes on.
  EXPECT_EQ(host.call(3, "unsubscribe_symbol", R"({"symbol":"btcusdt"})"), R"({"id":3,"ok":null})");
  const auto still = host.size();
  streams.publish("btcusdt@trade",
                  R"({"e":"trade","E":2,"T":1700000001000,"p":"100.7","q":"1","m":true})");
  EXPECT_TRUE(
      host.wait(event("tapeTrade",
                      [](const json::value& p) { return p.as_array().at(0).at("price") == 100.7; }),
                still));
  EXPECT_EQ(streams.open_sockets(), 1);

  // The last one leaves: the stream closes; a further leave changes nothing.
  EXPECT_EQ(host.call(4, "unsubscribe_symbol", R"({"symbol":"btcusdt"})"), R"({"id":4,"ok":null})");
  EXPECT_TRUE(testbed::wait_for([&] { return streams.open_sockets() == 0; }));
  EXPECT_EQ(host.call(5, "unsubscribe_symbol", R"({"symbol":"btcusdt"})"), R"({"id":5,"ok":null})");

  EXPECT_EQ(host.finish(), 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ht
