/*
 * Exercises the cursor watch on a scripted desktop, so that no real pointer or window system is
 * needed. Each Poller tick takes one pointer reading, compares it with what it remembers and emits
 * move and click events as JSON, naming the program's own window under the point through label_at.
 * Further tests cover starting and stopping the watch through its shared state, the refusal when
 * no X server is available, and the description of the radar window.
 */
#include "cursor/watch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <map>

#include "cursor/x11_desktop.h"
#include "ipc/windows.h"

namespace ht::cursor::watch_test {
namespace {

// A desktop whose pointer readings and window stacking the test writes.
class FakeDesktop final : public Desktop {
 public:
  std::deque<std::optional<PointerSample>> readings;  // one per tick; the last one repeats
  std::vector<TopLevel> stack;                        // topmost first
  // Windows nested in a top-level one, keyed by the top-level id; this is how a test puts a window
  // inside a frame.
  std::map<std::uint64_t, std::vector<std::uint64_t>> inside;
  // False stands for a failed query, which is different from an empty stack.
  bool tree_readable = true;

  std::optional<PointerSample> pointer() override {
    // A test must supply at least one reading, as front() on an empty deque is undefined. An empty
    // optional in the queue plays a failed read.
    auto r = readings.front();
    if (readings.size() > 1) readings.pop_front();
    return r;
  }
  std::optional<std::vector<TopLevel>> top_levels() override {
    if (!tree_readable) return std::nullopt;
    return stack;
  }
  // An id without an entry gets an empty list, since operator[] inserts one.
  std::vector<std::uint64_t> descendants(std::uint64_t id) override { return inside[id]; }
};

// The program's windows by native id, as the shell records them.
LabelOf ours(std::map<std::uint64_t, std::string> table) {
  // The table is moved into the closure, so the returned function stays usable after the caller's
  // map is gone. An empty result marks a window that isn't the program's.
  return [table = std::move(table)](std::uint64_t id) -> std::optional<std::string> {
    auto it = table.find(id);
    if (it == table.end()) return std::nullopt;
    return it->second;
  };
}

struct Emitted {
  std::string name;
  std::string payload;
  bool operator==(const Emitted&) const = default;
};

std::vector<Emitted> run_ticks(FakeDesktop& desktop, int ticks, const LabelOf& labels = ours({})) {
  std::vector<Emitted> out;
  // The callback writes into the local out, which is fine because the poller is destroyed before
  // this function returns. One Poller serves the whole run, as its memory between ticks is what is
  // being tested.
  Poller poller(desktop, labels, [&](std::string_view name, const std::string& payload) {
    out.push_back({std::string(name), payload});
  });
  for (int i = 0; i < ticks; ++i) poller.tick();
  return out;
}

PointerSample at(int x, int y, bool down = false) { return {x, y, down}; }

TEST(CursorWatchTicks, EmitMovesOnChangeAndClicksOnRisingEdgesOnly) {
  struct Case {
    const char* what;
    std::deque<std::optional<PointerSample>> readings;
    int ticks;
    std::vector<Emitted> expect;
  };
  const auto move = [](int x, int y) {
    // The fake desktop has no windows in these cases, so the expected samples name none.
    return Emitted{kMoveEvent, sample_json(x, y, std::nullopt)};
  };
  const auto click = [](int x, int y) {
    return Emitted{kClickEvent, sample_json(x, y, std::nullopt)};
  };
  // A move comes before a click of the same tick. In the held-button case, six ticks read down
  // three times, up once, then down twice as the last reading repeats; the button counts as up
  // before the first tick, so the clicks fall on ticks one and five. After a failed read the old
  // position still counts, so returning to (1,1) emits no second move.
  const std::vector<Case> cases = {
      {"a pointer at rest moves once, on the first tick", {at(5, 7)}, 4, {move(5, 7)}},
      {"a button held from the start clicks once until released",
       {at(5, 7, true), at(5, 7, true), at(5, 7, true), at(5, 7), at(5, 7, true)},
       6,
       {move(5, 7), click(5, 7), click(5, 7)}},
      {"a failed read skips the tick and keeps the memory",
       {at(1, 1), std::nullopt, at(1, 1), at(2, 1)},
       4,
       {move(1, 1), move(2, 1)}},
      {"a button pressed while the pointer is unreadable clicks once it reads again",
       {std::nullopt, at(3, 4, true), at(3, 4, true)},
       3,
       {move(3, 4), click(3, 4)}},
      {"points left of and above the primary screen are negative",
       {at(-1920, -5), at(-1919, -5)},
       2,
       {move(-1920, -5), move(-1919, -5)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDesktop desktop;
    desktop.readings = c.readings;
    EXPECT_EQ(run_ticks(desktop, c.ticks), c.expect);
  }
}

TEST(CursorWatchTicks, SamplesNameTheWindowUnderThePointerWithKeysInOrder) {
  FakeDesktop desktop;
  desktop.stack = {{100, 0, 0, 800, 600, true}};
  desktop.readings = {at(10, 20, true)};
  const auto got = run_ticks(desktop, 1, ours({{100, "main"}}));
  // One reading with the button down yields both a move and a click, with the same payload.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].payload, R"({"over":"main","x":10,"y":20})");
  EXPECT_EQ(got[1], (Emitted{kClickEvent, R"({"over":"main","x":10,"y":20})"}));
}

// Xvfb has no window manager; a desktop with one puts each of our windows inside a frame.
TEST(WindowUnderPoint, WalksTheStackTopDownToTheFirstViewableWindowHoldingThePoint) {
  struct Case {
    const char* what;
    std::vector<TopLevel> stack;
    std::map<std::uint64_t, std::vector<std::uint64_t>> inside;
    int x, y;
    std::optional<std::string> expect;
  };
  const LabelOf labels =
      ours({{10, "main"}, {20, "dock-lq3k"}, {30, std::string(kPlacementGhostLabel)}});
  // The fields are id, x, y, width, height and whether the window is viewable.
  const TopLevel main{10, 0, 0, 1440, 900, true};
  // The first viewable window holding the point decides the answer, whether it is ours or not: id
  // 77 has no label and hides the main window below it. The ghost is the exception and lets the
  // walk go on. In the frame case 900 itself is unknown, but 10 among its descendants gives
  // "main". Edges are half open, so a window at 0 with width 1440 ends at x = 1439.
  const std::vector<Case> cases = {
      {"our window", {main}, {}, 5, 5, "main"},
      {"our window inside a frame",
       {{900, 0, 0, 1440, 900, true}},
       {{900, {901, 10}}},
       5,
       5,
       "main"},
      {"a dock window above a maximised main window",
       {{20, 100, 100, 400, 300, true}, main},
       {},
       150,
       150,
       "dock-lq3k"},
      {"beside the dock window the main window is on top",
       {{20, 100, 100, 400, 300, true}, main},
       {},
       50,
       50,
       "main"},
      {"the placement ghost on top is looked through",
       {{30, 0, 0, 300, 300, true}, main},
       {},
       5,
       5,
       "main"},
      {"the ghost alone over the desktop", {{30, 0, 0, 300, 300, true}}, {}, 5, 5, std::nullopt},
      {"a foreign window on top hides ours",
       {{77, 0, 0, 300, 300, true}, main},
       {},
       5,
       5,
       std::nullopt},
      {"an unmapped window is skipped", {{20, 0, 0, 300, 300, false}, main}, {}, 5, 5, "main"},
      {"the right edge lies outside", {main}, {}, 1440, 5, std::nullopt},
      {"the desktop", {}, {}, 5, 5, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDesktop desktop;
    desktop.stack = c.stack;
    desktop.inside = c.inside;
    EXPECT_EQ(label_at(desktop, labels, c.x, c.y), c.expect);
  }
  FakeDesktop unreadable;
  unreadable.tree_readable = false;
  // An unreadable window tree gives no label, just as a point over the bare desktop does.
  EXPECT_EQ(label_at(unreadable, labels, 5, 5), std::nullopt);
}

// Unsets DISPLAY for one test, so that no X server answers.
class NoDisplay {
 public:
  NoDisplay() {
    // The value is copied before unsetenv, since the pointer from getenv may no longer be valid
    // afterwards.
    if (const char* d = std::getenv("DISPLAY")) saved_ = d;
    unsetenv("DISPLAY");
  }
  ~NoDisplay() {
    // A variable that was absent at the start stays absent instead of coming back empty.
    if (saved_) setenv("DISPLAY", saved_->c_str(), 1);
  }

 private:
  std::optional<std::string> saved_;
};

TEST(CursorWatchLife, StartsOnceStopsOnceAndStaysIdleWhenTheDesktopCannotOpen) {
  GlobalCursorState state;
  int opened = 0;
  const OpenDesktop open = [&]() -> Result<std::unique_ptr<Desktop>> {
    // Counts openings, which shows that a second start while the watch runs succeeds without
    // opening another desktop.
    ++opened;
    auto d = std::make_unique<FakeDesktop>();
    d->readings = {at(0, 0)};
    return std::unique_ptr<Desktop>(std::move(d));
  };
  const auto emit = [](std::string_view, const std::string&) {};
  ASSERT_TRUE(start_watch(state, open, ours({}), emit).ok());
  ASSERT_TRUE(start_watch(state, open, ours({}), emit).ok());
  EXPECT_EQ(opened, 1);
  // Keeps its own handle on the flag, because stop_watch clears state.stop and the flag must still
  // be readable then.
  const auto flag = state.stop;
  ASSERT_NE(flag, nullptr);
  stop_watch(state);
  EXPECT_EQ(state.stop, nullptr);
  // The flag is raised and not merely dropped, so a holder of it can see the stop.
  EXPECT_TRUE(flag->load());
  stop_watch(state);  // idle: nothing to stop
  EXPECT_EQ(state.stop, nullptr);

  const OpenDesktop refused = []() -> Result<std::unique_ptr<Desktop>> {
    return fail(std::string(kNeedsX11));
  };
  const auto r = start_watch(state, refused, ours({}), emit);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kNeedsX11);
  // A failed start leaves the state as idle as before, with the opener's error passed on
  // unchanged.
  EXPECT_EQ(state.stop, nullptr);

  // Has to be in place before the real opener runs; on a machine with a display the call could
  // otherwise succeed.
  NoDisplay no_display;
  const auto x11 = open_x11_desktop();
  ASSERT_FALSE(x11.ok());
  EXPECT_EQ(x11.error(), kNeedsX11);
}

TEST(RadarWindow, CarriesTheTokenAsAScriptStringAndRefusesAnUnreadableOrigin) {
  const auto w = ipc::radar_window(R"(a'b"c\d)", "https://site.example");
  ASSERT_TRUE(w.ok()) << w.error();
  EXPECT_EQ(w->label, "radar");
  EXPECT_EQ(w->title, "Halvern Radar");
  EXPECT_EQ(w->width, 1400);
  EXPECT_EQ(w->height, 900);
  EXPECT_EQ(w->url, "https://site.example");
  // The token ends up between double quotes in the script, so the double quote and the backslash
  // are escaped while the single quote can stay as it is.
  EXPECT_EQ(w->init_script, R"(window.localStorage.setItem('hr_token', "a'b\"c\\d");)");
  EXPECT_FALSE(ipc::radar_window("t", "not a url").ok());
}

}  // namespace
}  // namespace ht::cursor::watch_test
