#pragma once

// A feed against the Binance stand-in on real loopback sockets: the application as the hosts
// build it, the feeds on a manual clock the test moves (every tick, back-off and catch-up of a
// feed waits for it), the feeds' events as the windows receive them, and the feed's lines on
// standard error.

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../ipc/test_app.h"
#include "feed/feed_network.h"
#include "feed/feed_state.h"
#include "ipc/dispatcher.h"
#include "testbed/testbed.h"
#include "testbed/wait.h"

namespace ht::test_support {

using namespace std::chrono_literals;
namespace json = boost::json;
using testbed::binance::Product;

// Every event of the five feed events, in arrival order, with its payload read back as JSON.
class EventLog {
 public:
  struct Event {
    std::string name;
    json::value payload;
  };

  explicit EventLog(AppHandle& app) : app_(app) {
    for (const char* name :
         {"bookSnapshot", "bookDelta", "tapeTrade", "clusterUpdate", "feedHealth"}) {
      ids_.push_back(app.events().listen(name, [this, name](const std::string& payload) {
        std::lock_guard lock(mutex_);
        events_.push_back({name, json::parse(payload)});
        changed_.notify_all();
      }));
    }
  }
  ~EventLog() {
    for (auto id : ids_) app_.events().unlisten(id);
  }

  // The index of the first event at or after `from` with this name that `match` accepts;
  // nothing when none comes within `timeout`.
  std::optional<std::size_t> wait(std::string_view name,
                                  const std::function<bool(const json::value&)>& match = {},
                                  std::size_t from = 0,
                                  std::chrono::milliseconds timeout = testbed::kWait) {
    std::unique_lock lock(mutex_);
    std::optional<std::size_t> found;
    changed_.wait_for(lock, timeout, [&] {
      for (std::size_t i = from; i < events_.size(); ++i) {
        if (events_[i].name == name && (!match || match(events_[i].payload))) {
          found = i;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  Event at(std::size_t index) {
    std::lock_guard lock(mutex_);
    return events_.at(index);
  }

  std::vector<Event> since(std::size_t from) {
    std::lock_guard lock(mutex_);
    if (from >= events_.size()) return {};
    return std::vector<Event>(events_.begin() + static_cast<std::ptrdiff_t>(from), events_.end());
  }

  std::size_t size() {
    std::lock_guard lock(mutex_);
    return events_.size();
  }

 private:
  AppHandle& app_;
  std::vector<std::uint64_t> ids_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

// Standard error, caught while the tap lives (the feed's diagnostic lines go there).
class StderrTap {
 public:
  StderrTap() {
    std::fflush(stderr);
    saved_ = dup(2);
    int fds[2];
    if (pipe(fds) != 0) return;
    read_end_ = fds[0];
    dup2(fds[1], 2);
    close(fds[1]);
    reader_ = std::thread([this] {
      char buffer[4096];
      while (true) {
        const auto n = read(read_end_, buffer, sizeof buffer);
        if (n <= 0) break;
        std::lock_guard lock(mutex_);
        text_.append(buffer, static_cast<std::size_t>(n));
        changed_.notify_all();
      }
    });
  }
  ~StderrTap() {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    if (reader_.joinable()) reader_.join();
    if (read_end_ >= 0) close(read_end_);
  }

  // Waits until the caught text holds `needle` at least `times` times.
  bool wait_for(std::string_view needle, int times = 1,
                std::chrono::milliseconds timeout = testbed::kWait) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return count_locked(needle) >= times; });
  }

  int count(std::string_view needle) {
    std::lock_guard lock(mutex_);
    return count_locked(needle);
  }

  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  int count_locked(std::string_view needle) const {
    int n = 0;
    for (auto at = text_.find(needle); at != std::string::npos;
         at = text_.find(needle, at + needle.size())) {
      ++n;
    }
    return n;
  }

  int saved_ = -1;
  int read_end_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
};

inline constexpr std::int64_t kStartMs = 1'700'000'000'000;

// One depth event of the combined stream's data member.
inline std::string depth_event(std::uint64_t U, std::uint64_t u, std::uint64_t pu,
                               std::string_view bids, std::string_view asks,
                               std::int64_t E = kStartMs) {
  return fmt::format(
      R"({{"e":"depthUpdate","E":{},"T":{},"s":"BTCUSDT","U":{},"u":{},"pu":{},"b":{},"a":{}}})", E,
      E, U, u, pu, bids, asks);
}

inline std::string trade_event(std::string_view price, std::string_view qty, bool buyer_maker,
                               std::int64_t T = kStartMs, std::string_view type = "MARKET") {
  return fmt::format(
      R"({{"e":"trade","E":{},"T":{},"s":"BTCUSDT","t":1,"p":"{}","q":"{}","X":"{}","m":{}}})", T,
      T, price, qty, type, buyer_maker ? "true" : "false");
}

struct FeedFixtureOptions {
  testbed::TestbedOptions testbed{};
  // Endpoint entries pointed elsewhere than the stand-in (a silent server, say).
  std::map<std::string, std::string> endpoints{};
  // The stand-in's own clock; the feeds' clock when unset.
  Clock* testbed_clock = nullptr;
};

class FeedFixture : public ::testing::Test {
 protected:
  void start(FeedFixtureOptions options = {}) {
    testbed_ = std::make_unique<testbed::Testbed>(
        app_.runtime().context(), options.testbed_clock ? *options.testbed_clock : clock_,
        options.testbed);
    auto& binance = testbed_->binance();
    binance.add_symbol(Product::futures, {"BTCUSDT", "BTC", "USDT", 10'000'000, 100'000, 100'000});
    binance.add_symbol(Product::spot, {"BTCUSDT", "BTC", "USDT", 1'000'000, 1'000, 1'000});
    ASSERT_TRUE(testbed_->start().ok());
    auto endpoints = EndpointTable::defaults();
    auto served = testbed_->endpoints();
    for (const auto& [name, origin] : options.endpoints) served[name] = origin;
    json::object doc;
    for (const auto& [name, origin] : served) doc[name] = origin;
    ASSERT_TRUE(endpoints.apply_overrides(json::serialize(doc)).ok());
    std::lock_guard lock(feeds().mutex);
    feeds().settings = FeedSettings{std::move(endpoints), &clock_};
  }

  FeedState& feeds() { return *app_.states().find<FeedState>(); }

  // The entry of a running feed, copied under the registry's lock.
  std::optional<FeedEntry> entry(const std::string& key) {
    std::lock_guard lock(feeds().mutex);
    auto it = feeds().feeds.find(key);
    if (it == feeds().feeds.end()) return std::nullopt;
    return it->second;
  }

  // One command through the real dispatcher: {ok, reply or message as JSON}.
  std::pair<bool, std::string> call(const std::string& command, std::string_view args) {
    std::optional<std::pair<bool, std::string>> answer;
    ipc::Reply reply([&](bool ok, std::string text) { answer.emplace(ok, std::move(text)); });
    ipc::dispatch(ipc::application_commands(), ipc::Call{command, json::parse(args), &app_, reply});
    EXPECT_TRUE(answer.has_value()) << command;  // the feed commands answer before returning
    return answer.value_or(std::pair<bool, std::string>{false, "no answer"});
  }

  void subscribe(std::string_view args = R"({"symbol":"btcusdt"})") {
    const auto [ok, reply] = call("subscribe_symbol", args);
    ASSERT_TRUE(ok) << reply;
  }

  auto& futures() { return testbed_->binance().streams(Product::futures); }
  auto& spot() { return testbed_->binance().streams(Product::spot); }

  void set_depth(std::uint64_t last_update_id, std::string_view bids = R"([["100.0","1"]])",
                 std::string_view asks = R"([["101.0","2"]])", Product product = Product::futures) {
    testbed_->binance().set_depth(
        product, "BTCUSDT",
        fmt::format(R"({{"lastUpdateId":{},"bids":{},"asks":{}}})", last_update_id, bids, asks));
  }

  // Waits until the futures feed's stream is open and its loop serves it (the loop's first
  // health tick has gone out).
  void wait_serving(std::size_t from = 0, Product product = Product::futures) {
    auto& streams = product == Product::futures ? futures() : spot();
    ASSERT_TRUE(testbed::wait_for([&] { return streams.open_sockets() == 1; }));
    ASSERT_TRUE(events_.wait("feedHealth", {}, from));
  }

  void publish_depth(const std::string& data) { futures().publish("btcusdt@depth@100ms", data); }
  void publish_trade(const std::string& data) { futures().publish("btcusdt@trade", data); }

  // The book's last update id once it reaches `id`; false when it does not in time.
  bool wait_book(const std::shared_ptr<SharedBook>& book, std::uint64_t id) {
    return testbed::wait_for([&] {
      std::lock_guard lock(book->mutex);
      return book->book.last_update_id == id;
    });
  }

  void advance(std::chrono::milliseconds by) { clock_.advance(by); }

  ManualClock clock_{kStartMs};
  TestApp app_;
  EventLog events_{app_};
  std::unique_ptr<testbed::Testbed> testbed_;
};

}  // namespace ht::test_support
