/*
 * Checks which event names are accepted and how an accepted event travels. The name is checked
 * first; then emit passes the name and JSON text that is already serialised to the window sink,
 * and the text alone to listeners registered under that exact name. A refused name reaches
 * neither. The last test enters one layer higher, through wire::emit_all, which turns a C++ value
 * into JSON before the bus sees it.
 */
#include "app/event_bus.h"

#include <gtest/gtest.h>

#include <cmath>

#include "test_app.h"
#include "wire/emit.h"
#include "wire/json_write.h"

namespace ht::event_bus_test {
namespace {

TEST(EventNames, LettersAndDigitsOfAnyScriptAndFourMarks) {
  // Letters and digits outside ASCII count too, such as the Arabic-Indic digit in "x٣". The empty
  // name passes because it holds no forbidden character.
  for (std::string_view name : {"bookSnapshot", "deep-link", "ht:toast", "dock:moveTo",
                                "deep-link://new-url", "a_b/c", "цена", "価格2", "x٣", ""}) {
    EXPECT_TRUE(check_event_name(name).ok()) << name;
  }
  // "a\xff" is not valid UTF-8, and \xc2\xa0 is a no-break space; both are refused like plain
  // punctuation.
  for (std::string_view name :
       {"book snapshot", "ht.toast", "a\tb", "a|b", "a@b", "a\xff", "tick\xc2\xa0mark", "€"}) {
    const auto checked = check_event_name(name);
    ASSERT_FALSE(checked.ok()) << name;
    EXPECT_EQ(checked.error(), "only alphanumeric, '-', '/', ':', '_' permitted for event names: " +
                                   std::string(name));
  }
}

TEST(EventBus, DeliversToWindowsAndNativeListenersOrNothingAtAll) {
  EventBus bus;
  std::vector<std::string> windows;
  std::vector<std::string> native;
  bus.set_window_sink([&](const std::string& name, const std::string& payload) {
    windows.push_back(name + " " + payload);
  });
  const auto id =
      bus.listen("deep-link://new-url", [&](const std::string& p) { native.push_back(p); });
  bus.listen("other", [&](const std::string& p) { native.push_back("other " + p); });

  EXPECT_TRUE(bus.emit("deep-link://new-url", R"(["halvern://symbol/BTCUSDT"])").ok());
  // JSON has no NaN, so the writer puts null in its place and the event still goes out.
  EXPECT_TRUE(bus.emit("feedHealth", json::to_json(std::vector<double>{1.5, NAN})).ok());
  EXPECT_FALSE(bus.emit("bad name", "1").ok());
  bus.unlisten(id);
  EXPECT_TRUE(bus.emit("deep-link://new-url", "[]").ok());

  EXPECT_EQ(windows,
            (std::vector<std::string>{R"(deep-link://new-url ["halvern://symbol/BTCUSDT"])",
                                      "feedHealth [1.5,null]", "deep-link://new-url []"}));
  // One entry only: "other" never fired, and the second deep-link event came after unlisten,
  // though the windows still received it.
  EXPECT_EQ(native, (std::vector<std::string>{R"(["halvern://symbol/BTCUSDT"])"}));
}

TEST(EventBus, EmittingWithoutWindowsSucceeds) {
  EventBus bus;
  EXPECT_TRUE(bus.emit("riskState", "{}").ok());
}

TEST(EventBus, TheCoresEmittersWriteWithTheReplyWriterAndIgnoreFailures) {
  test_support::TestApp app;
  std::vector<std::string> seen;
  app.events().set_window_sink(
      [&](const std::string& name, const std::string& payload) { seen.push_back(name + payload); });
  wire::emit_all(app, "criticalAlert", std::string("stop-loss \"BTCUSDT\" not placed"));
  wire::emit_all(app, "feedHealth",
                 std::map<std::string, double>{{"skewMs", NAN}, {"depth5s", 12}});
  wire::emit_all(app, "bad name", 1);  // refused by the bus, and ignored
  // std::map iterates in key order, so depth5s comes before skewMs, and 12 is written as 12.0
  // because the map holds doubles.
  EXPECT_EQ(seen, (std::vector<std::string>{R"(criticalAlert"stop-loss \"BTCUSDT\" not placed")",
                                            R"(feedHealth{"depth5s":12.0,"skewMs":null})"}));
}

}  // namespace
}  // namespace ht::event_bus_test
