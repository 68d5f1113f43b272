/*
 * Pins the values that the configuration builder derives from an endpoint table: the main window,
 * the content policy, the origins handed to the pages and the updater settings. The tests start
 * from the default table, and some apply JSON overrides first to see which derived values follow.
 * Most expectations are exact texts, so a deliberate change to a default has to be made here as
 * well.
 */
#include "app/app_config.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

namespace ht::app_config_test {
namespace {

// Decodes standard base64 for the key checks. The output starts at the input's length, more than
// the three bytes per four characters that can be written, and is then cut to the count returned.
// Input that OpenSSL rejects gives an empty string.
std::string base64_decode(const std::string& text) {
  std::string out(text.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

TEST(AppConfig, MainWindowOpensMaximisedFramelessOnTheThemeBackground) {
  const auto config = make_app_config(EndpointTable::defaults());
  EXPECT_EQ(config.product_name, "Halvern Terminal");
  EXPECT_EQ(config.version, "0.1.86");
  EXPECT_EQ(config.identifier, "io.halvern.terminal");
  // Fatal, because windows[0] is read next and must exist.
  ASSERT_EQ(config.windows.size(), 1u);
  const auto& main = config.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(main.title, "Halvern Terminal");
  EXPECT_EQ(main.width, 1100);
  EXPECT_EQ(main.height, 720);
  EXPECT_EQ(main.min_width, 900);
  EXPECT_EQ(main.min_height, 600);
  EXPECT_TRUE(main.maximized);
  EXPECT_FALSE(main.decorations);
  EXPECT_FALSE(main.shadow);
  EXPECT_EQ(main.background.r, 5);
  EXPECT_EQ(main.background.g, 7);
  EXPECT_EQ(main.background.b, 14);
  EXPECT_EQ(main.background.a, 255);
  EXPECT_EQ(main.browser_args, kWebviewBrowserArgs);
  // The comparison above only shows that the window receives the constant; the length notices an
  // edit to the constant itself.
  EXPECT_EQ(kWebviewBrowserArgs.size(), 202u);
  EXPECT_EQ(config.deep_link_schemes, std::vector<std::string>{"halvern"});
}

TEST(AppConfig, PolicyAdmitsExactlyTheConfiguredOrigins) {
  // The whole text is compared, so an origin added, dropped or moved fails the test, not just a
  // missing one.
  EXPECT_EQ(content_policy(EndpointTable::defaults()),
            "default-src 'self'; connect-src 'self' https://api.halvern.io wss://api.halvern.io "
            "wss://api.halvern.io:8765 wss://halvern.io https://updates.halvern.io "
            "https://fapi.binance.com "
            "https://api.binance.com; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
            "img-src 'self' data: https://api.halvern.io");

  // Pointed at a local service, the policy follows, including its second websocket port and
  // the web site's scanner stream.
  auto local = EndpointTable::defaults();
  ASSERT_TRUE(local
                  .apply_overrides(R"({"service.api":"http://127.0.0.1:7100",
                                       "service.ws":"ws://127.0.0.1:7100",
                                       "service.site":"http://127.0.0.1:7100"})")
                  .ok());
  const auto policy = content_policy(local);
  EXPECT_NE(policy.find("connect-src 'self' http://127.0.0.1:7100 ws://127.0.0.1:7100 "
                        "ws://127.0.0.1:8765 ws://127.0.0.1:7100 "),
            std::string::npos)
      << policy;
}

// Only one entry is overridden, so the other four must keep their defaults. The exact text also
// fixes the compact form and the ascending order of the keys.
TEST(AppConfig, PagesLearnTheirOutsideOriginsFromTheEndpointTable) {
  auto endpoints = EndpointTable::defaults();
  ASSERT_TRUE(endpoints.apply_overrides(R"({"service.api":"http://127.0.0.1:7100"})").ok());
  EXPECT_EQ(page_origins(endpoints),
            R"({"binance.futures.rest":"https://fapi.binance.com",)"
            R"("binance.spot.rest":"https://api.binance.com",)"
            R"("service.api":"http://127.0.0.1:7100","service.site":"https://halvern.io",)"
            R"("service.ws":"wss://api.halvern.io"})");
}

// The placeholders must still be unfilled in the configuration. The key is wrapped twice: the
// setting is base64 of a whole key file, and the second line of that file is base64 again, so the
// test decodes two times.
TEST(AppConfig, UpdaterAsksOneTemplatedEndpointWithOurMinisignKey) {
  const auto config = make_app_config(EndpointTable::defaults());
  EXPECT_EQ(config.updater.endpoints,
            std::vector<std::string>{
                "https://updates.halvern.io/terminal/{{target}}/{{arch}}/{{current_version}}"});
  EXPECT_EQ(config.updater.install_mode, "passive");
  ASSERT_EQ(config.updater.pubkey.size(), 152u);
  const auto key_file = base64_decode(config.updater.pubkey);
  EXPECT_TRUE(key_file.starts_with("untrusted comment: minisign public key ")) << key_file;
  // The key line: "Ed", an 8-byte key id and a 32-byte Ed25519 key, in base64.
  const auto key_line = key_file.substr(key_file.find('\n') + 1, 56);
  // 56 base64 characters carry 42 bytes with no padding: 2 for the algorithm mark, 8 for the id
  // and 32 for the key.
  const auto key = base64_decode(key_line);
  EXPECT_EQ(key.substr(0, 2), "Ed");
  EXPECT_EQ(key.size(), 42u);
}

}  // namespace
}  // namespace ht::app_config_test
