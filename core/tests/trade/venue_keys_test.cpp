// The pure side of the stored keys: the hosts a key set is stored with and may be loaded with,
// the stored text read back, and the masked hint.

#include "trade/venue_keys.h"

#include <gtest/gtest.h>

#include "net/endpoints.h"

namespace ht::venue_keys_test {
namespace {

const std::string kBullet = "\xE2\x80\xA2";

std::string bullets(int n) {
  std::string out;
  for (int k = 0; k < n; ++k) out += kBullet;
  return out;
}

TEST(KeyHint, ShowsFourCharactersAtEachEndOfALongKeyAndBulletsOnlyForAShortOne) {
  const std::pair<std::string, std::string> cases[] = {
      {"abcdefghi", "abcd" + bullets(12) + "fghi"},
      {"abcdefgh", bullets(8)},
      {"", bullets(8)},
      {"  abcdefghij\t\n", "abcd" + bullets(12) + "ghij"},
      // No-break and ideographic spaces are white space too; the padded key has eight characters.
      {"\xC2\xA0"
       "abcdefgh"
       "\xE3\x80\x80",
       bullets(8)},
      // Characters, not bytes: each of these counts once.
      {"\xF0\x9D\x84\x9E"
       "bcdefgh"
       "\xC3\xA9\xC3\xA9",
       "\xF0\x9D\x84\x9E"
       "bcd" +
           bullets(12) + "gh\xC3\xA9\xC3\xA9"},
  };
  for (const auto& [key, hint] : cases) EXPECT_EQ(mask_key_hint(key), hint) << key;
  // Nine characters give twenty: longer than the key itself.
  EXPECT_EQ(mask_key_hint("123456789").size(), 8 + 12 * kBullet.size());
}

TEST(KeyHosts, NewKeysGoToTheVenuesLiveOrTestHost) {
  const auto table = EndpointTable::defaults();
  const std::tuple<const char*, bool, std::optional<std::string>> cases[] = {
      {"binance", false, "https://fapi.binance.com"},
      {"binance", true, "https://testnet.binancefuture.com"},
      {"okx", true, "https://www.okx.com"},  // OKX demo trading keeps the live host
      {"bybit", false, "https://api.bybit.com"},
      {"bybit", true, "https://api-demo.bybit.com"},
      {"bitget", true, "https://api.bitget.com"},
      {"binance-spot", false, std::nullopt},
      {"kraken", true, std::nullopt},
  };
  for (const auto& [venue, testnet, base] : cases) {
    EXPECT_EQ(key_rest_base(venue, testnet, table), base) << venue << testnet;
  }
}

TEST(KeyText, IsReadBackFieldByFieldAndOnlyForTheVenuesOwnHosts) {
  VenueCredentials okx{.api_key = "k",
                       .api_secret = "s",
                       .passphrase = "",
                       .rest_base = "https://www.okx.com",
                       .demo = true};
  EXPECT_EQ(venue_key_text(okx), "k\ns\nhttps://www.okx.com\n\ndemo");
  EXPECT_EQ(binance_key_text({"k", "s", "", "https://b", false}), "k\ns\nhttps://b");

  auto table = EndpointTable::defaults();
  ASSERT_TRUE(table.apply_overrides(R"({"bybit.rest":"http://127.0.0.1:4100"})").ok());
  struct Case {
    const char* venue;
    std::string text;
    std::optional<VenueCredentials> keys;  // nothing: the text is malformed
  };
  const Case cases[] = {
      {"binance", "k\ns\nhttps://testnet.binancefuture.com",
       VenueCredentials{"k", "s", "", "https://testnet.binancefuture.com", false}},
      {"okx", "k\ns\nhttps://www.okx.com\npass\ndemo\nlater\nlines",
       VenueCredentials{"k", "s", "pass", "https://www.okx.com", true}},
      {"okx", "k\ns\nhttps://www.okx.com\n\nDemo",
       VenueCredentials{"k", "s", "", "https://www.okx.com", false}},
      // The built-in host and this start's stand-in are both the venue's own.
      {"bybit", "k\ns\nhttps://api-demo.bybit.com\n\nlive",
       VenueCredentials{"k", "s", "", "https://api-demo.bybit.com", false}},
      {"bybit", "k\ns\nhttp://127.0.0.1:4100\n\nlive",
       VenueCredentials{"k", "s", "", "http://127.0.0.1:4100", false}},
      {"okx", "k\ns", std::nullopt},
      {"okx", "", std::nullopt},
      {"okx", "k\r\ns\nhttps://www.okx.com", std::nullopt},
      {"okx", std::string("k\ns\nhttps://www.okx.com\npass\0word\nlive", 38), std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parse_key_text(c.venue, c.text, table);
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
    ASSERT_EQ(parsed->has_value(), c.keys.has_value()) << c.text;
    if (!c.keys) continue;
    EXPECT_EQ((*parsed)->api_key, c.keys->api_key);
    EXPECT_EQ((*parsed)->api_secret, c.keys->api_secret);
    EXPECT_EQ((*parsed)->passphrase, c.keys->passphrase) << c.text;
    EXPECT_EQ((*parsed)->rest_base, c.keys->rest_base);
    EXPECT_EQ((*parsed)->demo, c.keys->demo) << c.text;
  }

  // A host that is not the venue's own fails the load rather than sending the keys there.
  const std::pair<const char*, const char*> foreign[] = {
      {"okx", "k\ns\nhttps://api.bybit.com\np\nlive"},
      {"binance", "k\ns\nhttps://fapi.binance.com.example.net"},
      {"bybit", "k\ns\nhttp://127.0.0.1:4101"},
      {"kraken", "k\ns\nhttps://api.kraken.com"},
  };
  for (const auto& [venue, text] : foreign) {
    auto parsed = parse_key_text(venue, text, table);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_EQ(parsed.error(), "the stored " + std::string(venue) +
                                  " key names a REST host this terminal does not trade with; "
                                  "set the key again");
  }
}

TEST(KeyText, ControlCharactersAreRefusedWhereverTheyStand) {
  const std::pair<std::string, bool> cases[] = {
      {"plainKEY123+/=", false},
      {"\xC3\xA9\xF0\x9D\x84\x9E", false},
      {"a\nb", true},
      {"a\rb", true},
      {std::string("a\0b", 3), true},
      {"a\tb", true},
      {"a\x7F", true},
      {"a\xC2\x85", true},
      {"a\xFF", true},
  };
  for (const auto& [text, control] : cases) EXPECT_EQ(has_control_character(text), control);
}

}  // namespace
}  // namespace ht::venue_keys_test
