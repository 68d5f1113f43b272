// The key commands through halvern-core, each run with a keyring of its own
// (scripts/keyring-session), so that no other test and no real keyring is ever touched. After the
// host has ended, the session prints what the keyring holds under each venue's entry, as another
// program reading the Secret Service would see it.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "binance_stand_in.h"
#include "child_process.h"
#include "host_process.h"
#include "testbed/fixed.h"

namespace ht::key_host_test {
namespace {

constexpr const char* kSession = R"session(
entry() {
  printf '%s' "xdg:schema io.halvern.terminal.Secret service $1.halvern-terminal-trade user $1"
}
if [ -n "$3" ]; then
  printf '%s' "$3" | secret-tool store --label=seed $(entry "$2")
fi
"$1" || exit 1
for venue in binance binance-spot okx bybit bitget; do
  printf 'stored %s: %s\n' "$venue" "$(secret-tool lookup $(entry "$venue-futures") | tr '\n' '|')"
done
)session";

struct HostRun {
  std::map<int, std::string> replies;  // by request id: the line's "ok" or "err" member as sent
  std::vector<std::string> events;     // every event line, in order
  std::map<std::string, std::string> stored;  // by venue: the entry's text, lines joined by "|"
};

// Runs the host on `requests` in a keyring of its own, with `seed` stored under `seed_entry`
// before it starts.
HostRun run_in_keyring(const std::string& requests, const std::string& seed_entry = "",
                       const std::string& seed = "") {
  auto run = test_support::run_to_end(
      {HT_KEYRING_SESSION, "/bin/bash", "-c", kSession, "key-host", HT_CORE_HOST, seed_entry, seed},
      requests);
  EXPECT_TRUE(run.exited_ok) << run.output;
  HostRun out;
  for (std::size_t at = 0, end; (end = run.output.find('\n', at)) != std::string::npos;
       at = end + 1) {
    const std::string line = run.output.substr(at, end - at);
    if (line.starts_with("stored ")) {
      const auto colon = line.find(": ");
      out.stored[line.substr(7, colon - 7)] = line.substr(colon + 2);
    } else if (line.starts_with(R"({"event":)")) {
      out.events.push_back(line);
    } else if (line.starts_with(R"({"id":)")) {
      const auto comma = line.find(',');
      out.replies[std::stoi(line.substr(6, comma - 6))] =
          line.substr(comma + 1, line.size() - comma - 2);
    }
  }
  return out;
}

std::string set_venue(int id, const std::string& venue, const std::string& key,
                      const std::string& passphrase, bool testnet) {
  return "{\"id\":" + std::to_string(id) + R"(,"cmd":"set_venue_api_keys","args":{"venue":")" +
         venue + R"(","apiKey":")" + key + R"(","apiSecret":"secret-)" + key +
         R"(","passphrase":)" + passphrase + R"(,"testnet":)" + (testnet ? "true" : "false") +
         "}}\n";
}

std::string request(int id, const std::string& cmd, const std::string& args) {
  return "{\"id\":" + std::to_string(id) + R"(,"cmd":")" + cmd + R"(","args":)" + args + "}\n";
}

TEST(KeyHost, StoresVenueKeysUnderTheirEntriesAndRefusesTheOthers) {
  const auto run = run_in_keyring(
      set_venue(1, "OKX", "okx-key", "null", true) + set_venue(2, "binance", "b", "null", false) +
      set_venue(3, "binance-spot", "bs", "null", false) +
      set_venue(4, "bybit", "123456789", "null", true) +
      request(5, "local_key_hint", R"({"venue":"bybit"})") +
      request(6, "local_key_hint", R"({"venue":"bitget"})") +
      request(7, "load_venue_api_keys", R"({"venue":"okx"})") +
      // OKX cannot sign without its passphrase: the order is refused before anything is sent.
      request(8, "place_order",
              R"({"symbol":"BTCUSDT","side":"BUY","orderType":"MARKET","qty":0.01,)"
              R"("qtyStep":0.001,"priceTick":0.1,"currentPositionUsd":0,"markPrice":100,)"
              R"("venue":"okx"})") +
      request(9, "forget_venue_api_keys", R"({"venue":"Bybit"})") +
      request(10, "local_key_hint", R"({"venue":"bybit"})"));

  const std::map<int, std::string> replies = {
      {1, R"("ok":null)"},
      {2, R"("err":"use set_api_keys for Binance")"},
      {3, R"("err":"trading on binance-spot is not supported yet")"},
      {4, R"("ok":null)"},
      // Twenty characters for a key of nine: four, twelve bullets, four.
      {5,
       "\"ok\":\"1234\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2"
       "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2"
       "6789\""},
      {6, R"("ok":null)"},
      {7, R"("ok":true)"},
      {8, R"x("err":"okx: a passphrase is required (set it together with the key)")x"},
      {9, R"("ok":null)"},
      {10, R"("ok":null)"},
  };
  EXPECT_EQ(run.replies, replies);
  EXPECT_EQ(run.stored, (std::map<std::string, std::string>{
                            {"binance", ""},
                            {"binance-spot", ""},
                            {"okx", "okx-key|secret-okx-key|https://www.okx.com||demo"},
                            {"bybit", ""},
                            {"bitget", ""},
                        }));
  EXPECT_TRUE(run.events.empty());
}

TEST(KeyHost, AMalformedStoredTextLoadsAsNoKey) {
  const auto run = run_in_keyring(request(1, "load_venue_api_keys", R"({"venue":"okx"})") +
                                      request(2, "local_key_hint", R"({"venue":"okx"})"),
                                  "okx-futures", "only-a-key\nand-a-secret");
  EXPECT_EQ(run.replies, (std::map<int, std::string>{{1, R"("ok":false)"}, {2, R"("ok":null)"}}));
  EXPECT_EQ(run.stored.at("okx"), "only-a-key|and-a-secret");
}

TEST(KeyHost, ForgettingTheBinanceKeyReportsTheLinkDownOnce) {
  const auto run =
      run_in_keyring(request(1, "forget_api_keys", "{}") + request(2, "forget_api_keys", "{}") +
                         request(3, "exchange_links", "{}"),
                     "binance-futures", "k\ns\nhttps://fapi.binance.com");
  const std::string link =
      R"({"venue":"binance","state":"disconnected","testnet":false,"detail":"API keys removed"})";
  EXPECT_EQ(run.replies,
            (std::map<int, std::string>{
                {1, R"("ok":null)"}, {2, R"("ok":null)"}, {3, R"("ok":[)" + link + "]"}}));
  EXPECT_EQ(run.events,
            std::vector<std::string>{R"({"event":"exchangeLink","payload":)" + link + "}"});
  EXPECT_EQ(run.stored.at("binance"), "");
}

// Each key is proven by its venue's balance read, against the stand-ins: what the key forms show
// after "Save" or "Test connection". One request at a time, since the tests run as tasks that a
// later key command could overtake.
TEST(KeyHost, KeyTestsAnswerEachVenuesUsdtBalanceOrItsRefusal) {
  test_support::BinanceStandIn stand_in("ht_key_tests");
  auto& venues = stand_in.venues();
  const auto dec = [](const char* text) { return *testbed::parse_fixed(text); };
  venues.binance().add_account({"bn-key", "bn-secret", dec("2500.5"), {{"BTC", dec("1")}}});
  venues.binance().add_account({"bn-usdt", "bn-secret", dec("0"), {{"USDT", dec("75.25")}}});
  venues.bybit().add_account({"bybit-key", "by-secret", dec("1200")});
  venues.okx().add_account({"okx-key", "okx-secret", "okx-pass", dec("900"), false});
  venues.bitget().add_account({"bitget-key", "bg-secret", "bg-pass", dec("300")});
  // Bitget's balance read names a contract, so the stand-in lists one.
  venues.bitget().add_symbol({"BTCUSDT", "BTC", "USDT", dec("0.1"), dec("0.001"), dec("0.001"), 0});
  ASSERT_TRUE(stand_in.start());
  test_support::HostProcess host(stand_in.host_env(), {HT_KEYRING_SESSION, HT_CORE_HOST});

  const auto binance_key = [](const std::string& key) {
    return R"({"apiKey":")" + key + R"(","apiSecret":"bn-secret","testnet":false,)" +
           R"("symbol":"BTCUSDT"})";
  };
  const auto venue_key = [](const std::string& venue, const std::string& secret,
                            const std::string& passphrase) {
    return R"({"venue":")" + venue + R"(","apiKey":")" + venue + R"(-key","apiSecret":")" + secret +
           R"(","passphrase":)" + passphrase + R"(,"testnet":false})";
  };
  const auto venue = [](const std::string& name) { return R"({"venue":")" + name + R"("})"; };
  const std::string stored = R"("ok":null)";
  struct Step {
    const char* cmd;
    std::string args;
    std::string reply;  // the reply line without its id; a trailing "*" matches any ending
  };
  const std::vector<Step> steps = {
      {"test_api_keys", "{}", R"("err":"API keys are not set")"},
      {"test_venue_api_keys", venue("okx"), R"("err":"okx keys are not set")"},
      {"test_venue_api_keys", venue("binance-spot"), R"("err":"Binance API keys are not set")"},
      {"test_venue_api_keys", venue("binance"), R"("err":"binance keys are not set")"},
      {"set_api_keys", binance_key("bn-key"), stored},
      {"test_api_keys", "{}", R"("ok":2500.5)"},
      // This account lists BTC only: no USDT row is a balance of 0.
      {"test_venue_api_keys", venue("binance-spot"), R"("ok":0.0)"},
      {"set_api_keys", binance_key("bn-usdt"), stored},
      {"test_venue_api_keys", venue("Binance-Spot"), R"("ok":75.25)"},
      {"set_venue_api_keys", venue_key("bybit", "by-secret", "null"), stored},
      {"test_venue_api_keys", venue("BYBIT"), R"("ok":1200.0)"},
      {"set_venue_api_keys", venue_key("okx", "okx-secret", R"("okx-pass")"), stored},
      {"test_venue_api_keys", venue("okx"), R"("ok":900.0)"},
      {"set_venue_api_keys", venue_key("bitget", "bg-secret", R"("bg-pass")"), stored},
      {"test_venue_api_keys", venue("bitget"), R"("ok":300.0)"},
      // Keys the venue does not accept: its own refusal, nothing of ours in its place. Bybit's
      // quotes the signed text, which carries the request's time.
      {"set_venue_api_keys", venue_key("bybit", "not-its-secret", "null"), stored},
      {"test_venue_api_keys", venue("bybit"), R"("err":"bybit 10004: error sign!*)"},
      {"set_venue_api_keys", venue_key("okx", "okx-secret", R"("wrong-pass")"), stored},
      {"test_venue_api_keys", venue("okx"),
       R"("err":"okx 50105: Request header OK-ACCESS-PASSPHRASE incorrect.")"},
      {"set_venue_api_keys", venue_key("okx", "okx-secret", "null"), stored},
      {"test_venue_api_keys", venue("okx"),
       R"x("err":"okx: a passphrase is required (set it together with the key)")x"},
  };
  int id = 0;
  for (const auto& step : steps) {
    ++id;
    const std::string line = host.call(id, step.cmd, step.args);
    const std::string head = "{\"id\":" + std::to_string(id) + ",";
    if (step.reply.ends_with('*')) {
      EXPECT_TRUE(line.starts_with(head + step.reply.substr(0, step.reply.size() - 1))) << line;
    } else {
      EXPECT_EQ(line, head + step.reply + "}") << step.cmd << " " << step.args;
    }
  }
  EXPECT_EQ(host.finish(), 0);
}

}  // namespace
}  // namespace ht::key_host_test
