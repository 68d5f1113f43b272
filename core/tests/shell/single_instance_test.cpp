/*
 * Checks that one data directory has one running instance and that later starts reach it. acquire
 * gives a non-null instance to the first caller and a null one, still as a success, while the
 * guard is held. The holder then calls serve, and hand_over delivers a second start's arguments
 * and working directory to that callback through instance.sock in the data directory. The guard
 * lasts as long as the instance object, so the tests control it by scope.
 */
#include "app/single_instance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <vector>

namespace ht::single_instance_test {
namespace {

namespace fs = std::filesystem;

// Names a directory that is unique to the process but does not create it. The data directory sits
// one level down and the destructor removes its parent, so siblings made by a test go too.
struct TempDir {
  fs::path path = fs::temp_directory_path() / ("ht_instance_" + std::to_string(getpid())) / "data";
  ~TempDir() { fs::remove_all(path.parent_path()); }
};

TEST(SingleInstance, ASecondStartHandsItsArgumentsToTheRunningInstance) {
  TempDir dir;
  auto first = SingleInstance::acquire(dir.path);
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_NE(*first, nullptr);

  // A promise takes one value only: a start delivered twice would make set_value throw.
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
  // Only the owner may read or write the socket, so other users cannot hand over starts.
  EXPECT_EQ(fs::status(dir.path / "instance.sock").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// Each connection waits for its start on its own time-out: local connections that say nothing
// neither delay a real second start nor stay open for good.
TEST(SingleInstance, ASecondStartStillHandsOverItsLinkWhileIdleConnectionsHoldTheSocket) {
  TempDir dir;
  auto first = SingleInstance::acquire(dir.path);
  ASSERT_TRUE(first.ok() && *first != nullptr);
  std::promise<SecondStart> received;
  (*first)->serve([&](SecondStart start) { received.set_value(std::move(start)); });

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = (dir.path / "instance.sock").string();
  // addr was zeroed, so the copied path stays NUL-terminated without copying a terminator.
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  std::vector<int> idle;
  for (int i = 0; i < 20; ++i) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    idle.push_back(fd);
  }

  const SecondStart start{{"/opt/halvern-terminal", "halvern://symbol/ETHUSDT"}, "/"};
  ASSERT_TRUE(hand_over(dir.path, start, std::chrono::seconds(5)).ok());
  auto future = received.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(future.get().args, start.args);

  // The silent ones are closed once their time-out has passed.
  for (const int fd : idle) {
    pollfd p{fd, POLLIN, 0};
    // poll also reports a closed peer as readable, and the read of 0 bytes then confirms the end
    // of the stream.
    ASSERT_EQ(poll(&p, 1, 10'000), 1);
    char byte = 0;
    EXPECT_EQ(read(fd, &byte, 1), 0);
    close(fd);
  }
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

  // The first instance ended with its block, and what it left in the directory must not stop a new
  // one.
  auto again = SingleInstance::acquire(dir.path);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_NE(*again, nullptr);
}

TEST(SingleInstance, InstancesOfDifferentDataDirectoriesDoNotMeet) {
  TempDir a;
  // A sibling inside a's parent, so a's destructor cleans up both.
  const fs::path b = a.path.parent_path() / "other";
  auto first = SingleInstance::acquire(a.path);
  auto second = SingleInstance::acquire(b);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(*first, nullptr);
  EXPECT_NE(*second, nullptr);
}

}  // namespace
}  // namespace ht::single_instance_test
