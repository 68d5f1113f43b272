/*
 * Links come in by two ways, the program's arguments and a notification carrying a JSON list of
 * URLs. Both ways give the scheme back in lower case. The forwarder passes a good list on to the
 * windows as one "deep-link" event and drops a bad one whole.
 */
#include "ipc/deep_link.h"

#include <gtest/gtest.h>

#include "test_app.h"

namespace ht::ipc::deep_link_test {
namespace {

TEST(DeepLinks, OnlyAProgramPathAndOneLinkOfOurSchemeCount) {
  const std::vector<std::string> schemes{"halvern"};
  const struct {
    std::vector<std::string> argv;
    std::optional<std::string> link;
  } cases[] = {
      {{"/usr/bin/ht", "halvern://symbol/BTCUSDT?tf=5m"}, "halvern://symbol/BTCUSDT?tf=5m"},
      {{"/usr/bin/ht", "HALVERN://symbol/ethusdt"}, "halvern://symbol/ethusdt"},
      {{"/usr/bin/ht"}, std::nullopt},
      {{"/usr/bin/ht", "halvern://symbol/BTCUSDT", "--x"}, std::nullopt},
      {{"/usr/bin/ht", "https://example.com/"}, std::nullopt},
      {{"/usr/bin/ht", "not a link"}, std::nullopt},
      {{"/usr/bin/ht", "halvern"}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(link_from_arguments(c.argv, schemes), c.link) << c.argv.back();
  }
}

TEST(DeepLinks, TheForwarderEmitsEachListOfUrlsOrNothing) {
  test_support::TestApp app;  // its setup step installs the forwarder
  std::vector<std::string> emitted;
  app.events().set_window_sink([&](const std::string& name, const std::string& payload) {
    if (name == "deep-link") emitted.push_back(payload);
  });
  // Of these six payloads two come through: a space after the list is accepted, but an object, a
  // list with one bad element, a number element or text after the list drops the payload. The emit
  // still succeeds for a dropped one.
  for (std::string payload :
       {R"(["halvern://symbol/BTCUSDT?tf=5m"])", R"(["Halvern://symbol/A1","halvern:x"] )",
        R"({"url":"halvern://symbol/X"})", R"(["halvern://symbol/X", "no url"])", "[1]", "[] x"}) {
    ASSERT_TRUE(app.events().emit(kNewUrlNotification, payload).ok());
  }
  notify_new_url(app, "halvern://symbol/ETHUSDT");
  // There is no wait before this check, so forwarding has to finish inside the emit. The path
  // keeps its case, as in "A1"; the scheme does not.
  EXPECT_EQ(emitted, (std::vector<std::string>{R"(["halvern://symbol/BTCUSDT?tf=5m"])",
                                               R"(["halvern://symbol/A1","halvern:x"])",
                                               R"(["halvern://symbol/ETHUSDT"])"}));
}

}  // namespace
}  // namespace ht::ipc::deep_link_test
