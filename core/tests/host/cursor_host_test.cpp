// The cursor watch of a real halvern-core on a private X server, with the pointer moved and
// pressed by xdotool as a trader's hand would.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "child_process.h"
#include "host_process.h"

namespace ht::cursor_host_test {
namespace {

using namespace std::chrono_literals;

// A headless X server on the first free display; stopped with the test.
class PrivateXServer {
 public:
  PrivateXServer() {
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args = {"/usr/bin/Xvfb", "-displayfd", fd,   "-screen", "0",
                                     "800x600x24",    "-nolisten",  "tcp"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    // Xvfb writes the display number once it accepts connections.
    std::string number;
    char c;
    while (pid_ != 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~PrivateXServer() {
    if (pid_ == 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = 0;
  std::string display_;
};

int cursor_threads(pid_t pid) {
  int n = 0;
  for (const auto& task : std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid))) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "ht-cursor") ++n;
  }
  return n;
}

// Waits until the count is reached: a thread takes a moment to name itself and to end.
bool threads_become(pid_t pid, int want) {
  for (auto waited = 0ms; waited < 10s; waited += 20ms) {
    if (cursor_threads(pid) == want) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

bool xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return test_support::run_to_end(argv, "").exited_ok;
}

TEST(CursorHost, OneWatchFollowsThePointerAndEachPressClicksOnce) {
  if (!std::filesystem::exists("/usr/bin/Xvfb") || !std::filesystem::exists("/usr/bin/xdotool")) {
    GTEST_SKIP() << "needs Xvfb and xdotool (scripts/setup installs them)";
  }
  PrivateXServer x;
  ASSERT_FALSE(x.display().empty());
  setenv("DISPLAY", x.display().c_str(), 1);

  test_support::HostProcess host({"DISPLAY=" + x.display()});
  const auto event_at = [&](std::string_view name, std::size_t from, int x_at, int y_at) {
    return host.wait(
        [&](const boost::json::value& v) {
          const auto* e = v.as_object().if_contains("event");
          if (e == nullptr || !e->is_string() || e->get_string() != name) return false;
          const auto& p = v.at("payload");
          return p.at("x") == x_at && p.at("y") == y_at && p.at("over").is_null();
        },
        from);
  };

  EXPECT_EQ(host.call(1, "start_global_cursor_watch", "{}"), R"({"id":1,"ok":null})");
  EXPECT_EQ(host.call(2, "start_global_cursor_watch", "{}"), R"({"id":2,"ok":null})");
  ASSERT_TRUE(threads_become(host.pid(), 1));
  // The first tick reports the pointer where it rests.
  ASSERT_TRUE(host.wait([](const boost::json::value& v) {
    return v.as_object().contains("event") && v.at("event") == "globalCursorMove";
  }));

  const auto before_move = host.size();
  ASSERT_TRUE(xdotool({"mousemove", "300", "200"}));
  ASSERT_TRUE(event_at("globalCursorMove", before_move, 300, 200));

  const auto before_press = host.size();
  ASSERT_TRUE(xdotool({"mousedown", "1"}));
  const auto click = event_at("globalCursorClick", before_press, 300, 200);
  ASSERT_TRUE(click);
  // Held down, the button clicks no more; the next press after a release does.
  ASSERT_TRUE(xdotool({"mousemove", "301", "200"}));
  ASSERT_TRUE(event_at("globalCursorMove", *click, 301, 200));
  ASSERT_TRUE(xdotool({"mouseup", "1"}));
  // A move after the release shows that a tick has seen the button up.
  ASSERT_TRUE(xdotool({"mousemove", "302", "200"}));
  ASSERT_TRUE(event_at("globalCursorMove", *click, 302, 200));
  const auto before_second = host.size();
  EXPECT_FALSE(host.wait(
      [](const boost::json::value& v) {
        return v.as_object().contains("event") && v.at("event") == "globalCursorClick";
      },
      *click + 1, 0ms));
  // A press is seen when the button is down at a tick (a press and release between two ticks
  // is not): the button stays down until the click has come.
  ASSERT_TRUE(xdotool({"mousedown", "1"}));
  EXPECT_TRUE(event_at("globalCursorClick", before_second, 302, 200));
  ASSERT_TRUE(xdotool({"mouseup", "1"}));

  EXPECT_EQ(host.call(3, "stop_global_cursor_watch", "{}"), R"({"id":3,"ok":null})");
  EXPECT_TRUE(threads_become(host.pid(), 0));
  // Over the bare desktop no window of the program is found.
  EXPECT_EQ(host.call(4, "window_label_at", R"({"x":5,"y":5})"), R"({"id":4,"ok":null})");
  EXPECT_EQ(host.finish(), 0);
}

TEST(CursorHost, WithoutAnXServerTheWatchSaysSoAndTheRadarNeedsWindows) {
  test_support::HostProcess host({"DISPLAY="});
  EXPECT_EQ(
      host.call(1, "start_global_cursor_watch", "{}"),
      R"x({"id":1,"err":"the global cursor watch needs an X11 session (Wayland is not supported)"})x");
  EXPECT_EQ(host.call(2, "window_label_at", R"({"x":5,"y":5})"), R"({"id":2,"ok":null})");
  EXPECT_EQ(host.call(3, "stop_global_cursor_watch", "{}"), R"({"id":3,"ok":null})");
  // The keyring is shared with other tests, which may have left a session in it: signed out the
  // command stops at the token, signed in at the missing windows.
  const auto radar = host.call(4, "open_radar_window", "{}");
  EXPECT_TRUE(radar == R"({"id":4,"err":"not signed in"})" ||
              radar == R"({"id":4,"err":"this process has no windows"})")
      << radar;
  EXPECT_EQ(host.finish(), 0);
}

}  // namespace
}  // namespace ht::cursor_host_test
