#include "net/clock.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "app/runtime.h"
#include "net/await.h"
#include "testbed/wait.h"

namespace ht::clock_test {
namespace {

using namespace std::chrono_literals;

// Starts a wait on its own strand and records the clock's time when it ends.
struct Sleeper {
  std::atomic<bool> done{false};
  std::atomic<bool> slept{false};
  Clock::SteadyTime woke{};

  void start(Runtime& runtime, Clock& clock, Clock::SteadyTime until) {
    boost::asio::co_spawn(
        boost::asio::make_strand(runtime.context()),
        [this, &clock, until]() -> boost::asio::awaitable<void> {
          const bool ok = co_await net::sleep_until(clock, until);
          woke = clock.steady();
          slept = ok;
          done = true;
        },
        boost::asio::detached);
  }
};

TEST(ManualClock, WaitsEndWhenATestMovesTheClockPastThemAndNotBefore) {
  Runtime runtime(2);
  ManualClock clock(1'700'000'000'000);
  const auto start = clock.steady();
  Sleeper hour;
  Sleeper minute;
  hour.start(runtime, clock, start + 1h);
  minute.start(runtime, clock, start + 1min);
  clock.advance(30min);
  ASSERT_TRUE(testbed::wait_for([&] { return minute.done.load(); }));
  EXPECT_TRUE(minute.slept);
  clock.advance(30min);
  ASSERT_TRUE(testbed::wait_for([&] { return hour.done.load(); }));
  // Woken by the second move only: the first one left it short of its time.
  EXPECT_EQ(hour.woke, start + 1h);
  EXPECT_EQ(clock.wall_ms(), 1'700'000'000'000 + 3'600'000);
}

TEST(ManualClock, SettingTheWallTimeLeavesTheSteadyTimeAlone) {
  ManualClock clock(1000);
  const auto steady = clock.steady();
  clock.set_wall_ms(-5);
  EXPECT_EQ(clock.wall_ms(), 0);  // never before the epoch
  clock.set_wall_ms(86'400'000);
  EXPECT_EQ(clock.wall_ms(), 86'400'000);
  EXPECT_EQ(clock.steady(), steady);
}

TEST(SystemClock, WaitsFollowRealTime) {
  Runtime runtime(1);
  auto& clock = system_clock();
  EXPECT_GT(clock.wall_ms(), 1'600'000'000'000);
  Sleeper s;
  const auto until = clock.steady() + 20ms;
  s.start(runtime, clock, until);
  ASSERT_TRUE(testbed::wait_for([&] { return s.done.load(); }));
  EXPECT_GE(s.woke, until);
}

}  // namespace
}  // namespace ht::clock_test
