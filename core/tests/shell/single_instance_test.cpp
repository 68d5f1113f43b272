#include "app/single_instance.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>

namespace ht {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path = fs::temp_directory_path() / ("ht_instance_" + std::to_string(getpid())) / "data";
  ~TempDir() { fs::remove_all(path.parent_path()); }
};

TEST(SingleInstance, ASecondStartHandsItsArgumentsToTheRunningInstance) {
  TempDir dir;
  auto first = SingleInstance::acquire(dir.path);
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_NE(*first, nullptr);

  std::promise<SecondStart> received;
  (*first)->serve([&](SecondStart start) { received.set_value(std::move(start)); });

  // While the first holds the guard, nobody else becomes the running instance.
  auto second = SingleInstance::acquire(dir.path);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(*second, nullptr);

  const SecondStart start{{"/opt/halvern-terminal", "halvern://symbol/BTCUSDT?tf=5m"}, "/home/u"};
  ASSERT_TRUE(hand_over(dir.path, start, std::chrono::seconds(5)).ok());
  auto future = received.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const auto got = future.get();
  EXPECT_EQ(got.args, start.args);
  EXPECT_EQ(got.cwd, start.cwd);
  EXPECT_EQ(fs::status(dir.path / "instance.sock").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(SingleInstance, TheGuardIsFreeAgainOnceItsInstanceHasEnded) {
  TempDir dir;
  {
    auto first = SingleInstance::acquire(dir.path);
    ASSERT_TRUE(first.ok() && *first != nullptr);
  }
  // No instance: a hand-over fails within its time-out instead of reporting success.
  const auto refused = hand_over(dir.path, {{"exe"}, "/"}, std::chrono::milliseconds(300));
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().starts_with("the running instance cannot be reached: "))
      << refused.error();

  auto again = SingleInstance::acquire(dir.path);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_NE(*again, nullptr);
}

TEST(SingleInstance, InstancesOfDifferentDataDirectoriesDoNotMeet) {
  TempDir a;
  const fs::path b = a.path.parent_path() / "other";
  auto first = SingleInstance::acquire(a.path);
  auto second = SingleInstance::acquire(b);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(*first, nullptr);
  EXPECT_NE(*second, nullptr);
}

}  // namespace
}  // namespace ht
