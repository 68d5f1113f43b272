/*
 * Commands are called by name with JSON arguments, and the text of each answer is compared. A call
 * goes through the catalogue lookup, then argument extraction, then the body, and its reply is
 * collected in Answers under the call's id. Answers to asynchronous commands can arrive in any
 * order, so tests with several calls wait for the full number and sort by id, unless the order
 * itself is being tested. The argument tests use the application's catalogue; several dispatcher
 * tests attach small bodies to a catalogue of their own.
 */
#include "ipc/dispatcher.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <latch>
#include <thread>

#include "test_app.h"
#include "trade/trade_state.h"
#include "wire/json_write.h"

namespace ht::ipc::dispatcher_test {
namespace {

using test_support::Answers;
using test_support::TestApp;

// Empty text gives a JSON null, which is a different input from "{}", and the tables try both. The
// call keeps the address of the app, so the app must outlive the call. Malformed JSON in a table
// row throws here, before anything is dispatched.
Call make_call(TestApp& app, Answers& answers, int id, std::string name, std::string_view args) {
  return Call{std::move(name), args.empty() ? boost::json::value() : boost::json::parse(args), &app,
              answers.reply_for(id)};
}

// Each call goes through the application's real dispatcher; `expect` is the message of an error
// answer, or the JSON text of a success. An argument list that passes extraction reaches the
// body.
struct Case {
  const char* name;
  std::string args;  // "" for a call without arguments
  bool ok;
  std::string expect;
};

// All calls are started before any answer is awaited, and they share one terminal, so a row must
// not depend on an asynchronous row above it having finished. The function returns void because
// the fatal ASSERT macros require that. Such a failure leaves this function only, not the test
// that called it.
void run_table(const std::vector<Case>& cases) {
  TestApp app;
  Answers answers;
  int id = 0;
  for (const auto& c : cases)
    ASSERT_TRUE(dispatch(application_commands(), make_call(app, answers, id++, c.name, c.args)));
  // The loop below indexes the answers by row, so it must not start with fewer answers than rows.
  ASSERT_TRUE(answers.wait_for(cases.size()));
  auto got = answers.all();
  // Ids were given out from 0 in table order, so after sorting, answer i belongs to row i.
  std::sort(got.begin(), got.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    EXPECT_EQ(got[i].ok, c.ok) << got[i].json;
    if (c.ok) {
      EXPECT_EQ(got[i].json, c.expect);
    } else {
      // Error rows are written as plain text and encoded here, which adds the outer quotes and
      // escapes the inner ones. Success rows are already JSON and are compared as they stand.
      EXPECT_EQ(got[i].json, json::to_json(c.expect));
    }
  }
}

// The key is that of the command's argument even when the failure lies deeper: a missing `qty` in
// the second element of `tps` is reported under `tps`. For a missing key the detail names the
// command and the key a second time.
std::string invalid(std::string_view key, std::string_view command, std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(detail);
}

// A row that expects "API keys are not set" is a pass for extraction: the fresh terminal has no
// keys, so that text can come only from the body. The port rows show the same border: 70000
// exceeds the u16 limit of 65535 and fails in extraction, while 1023 fits and is refused by the
// body in its own words. The limits are tried at their edge: 4294967296 is one above the largest
// u32, 2147483648 one above the largest i32, and 18446744073709551615 is the largest u64 and
// passes.
TEST(ArgumentRules, EveryKindFailsWithThePagesTextAndPassesWhatItAccepts) {
  // Two of the three fields the record needs; `requireSl` is left out on purpose. Closing the
  // braces straight after it gives the missing field error, and adding `requireSl` makes the
  // record pass, with `tiltLockMin` still absent and therefore optional.
  const std::string risk_ok = R"("maxPositionUsd":1000,"dailyLossLimitUsd":50.5)";
  run_table({
      // Missing required keys, with and without an arguments object.
      {"lock_verify", "", false,
       invalid("password", "lock_verify", "command lock_verify missing required key password")},
      {"lock_verify", "{}", false,
       invalid("password", "lock_verify", "command lock_verify missing required key password")},
      {"lock_verify", R"("password")", false,
       invalid("password", "lock_verify", "command lock_verify missing required key password")},
      {"lock_verify", R"({"password":null})", false,
       invalid("password", "lock_verify", "invalid type: null, expected a string")},
      // Integers: fractions and exponents are floats, out of range is a value error.
      {"set_leverage", R"({"symbol":"BTCUSDT","leverage":20.5})", false,
       invalid("leverage", "set_leverage", "invalid type: floating point `20.5`, expected u32")},
      {"set_leverage", R"({"symbol":"BTCUSDT","leverage":20.0})", false,
       invalid("leverage", "set_leverage", "invalid type: floating point `20.0`, expected u32")},
      {"set_leverage", R"({"symbol":"BTCUSDT","leverage":2e1})", false,
       invalid("leverage", "set_leverage", "invalid type: floating point `20.0`, expected u32")},
      {"set_leverage", R"({"symbol":"BTCUSDT","leverage":"20"})", false,
       invalid("leverage", "set_leverage", R"(invalid type: string "20", expected u32)")},
      {"set_leverage", R"({"symbol":"BTCUSDT","leverage":"a\"b\\c\n"})", false,
       invalid("leverage", "set_leverage", R"(invalid type: string "a\"b\\c\n", expected u32)")},
      {"set_leverage", R"({"symbol":"BTCUSDT","leverage":-1})", false,
       invalid("leverage", "set_leverage", "invalid value: integer `-1`, expected u32")},
      {"set_leverage", R"({"symbol":"BTCUSDT","leverage":20})", false, "API keys are not set"},
      {"start_signal_server", R"({"port":70000,"secret":"s"})", false,
       invalid("port", "start_signal_server", "invalid value: integer `70000`, expected u16")},
      {"start_signal_server", R"({"port":8080,"secret":["s"]})", false,
       invalid("secret", "start_signal_server", "invalid type: sequence, expected a string")},
      {"start_signal_server", R"({"port":1023,"secret":"s"})", false, "port must be 1024-65535"},
      // Left of and above every screen: no window is there, with or without an X server.
      {"window_label_at", R"({"x":-1920,"y":-5})", true, "null"},
      {"window_label_at", R"({"x":2147483648,"y":0})", false,
       invalid("x", "window_label_at", "invalid value: integer `2147483648`, expected i32")},
      {"fetch_klines", R"({"symbol":"BTCUSDT","interval":"1m","limit":4294967296})", false,
       invalid("limit", "fetch_klines", "invalid value: integer `4294967296`, expected u32")},
      {"binance_user_trades", R"({"symbol":"BTCUSDT","fromId":18446744073709551615})", false,
       "API keys are not set"},
      {"start_user_stream", R"({"symbol":7})", false,
       invalid("symbol", "start_user_stream", "invalid type: integer `7`, expected a string")},
      {"start_user_stream", R"({"symbol":"BTCUSDT"})", false, "API keys are not set"},
      {"subscribe_symbol", R"({"symbol":"BTCUSDT","clusterTfSeconds":{}})", false,
       invalid("clusterTfSeconds", "subscribe_symbol", "invalid type: map, expected u64")},
      {"set_margin_type", R"({"symbol":"BTCUSDT","isolated":1})", false,
       invalid("isolated", "set_margin_type", "invalid type: integer `1`, expected a boolean")},
      {"close_partial", R"({"symbol":"BTCUSDT","fraction":true,"qtyStep":0.001})", false,
       invalid("fraction", "close_partial", "invalid type: boolean `true`, expected f64")},
      // Numbers too large for a double are refused in every float, records and lists included.
      {"set_cluster_bin_size", R"({"symbol":"BTCUSDT","binSize":1e400})", false,
       invalid("binSize", "set_cluster_bin_size",
               "invalid value: floating point `inf`, expected a finite f64")},
      {"place_order",
       R"({"symbol":"BTCUSDT","side":"BUY","orderType":"MARKET","qty":1,"qtyStep":0.001,"priceTick":0.1,"currentPositionUsd":0,"markPrice":-1e999})",
       false,
       invalid("markPrice", "place_order",
               "invalid value: floating point `-inf`, expected a finite f64")},
      {"place_order",
       R"({"symbol":"BTCUSDT","side":"BUY","orderType":"MARKET","qty":1,"qtyStep":0.001,"priceTick":0.1,"currentPositionUsd":0,"tps":[{"price":1e400,"qty":1}]})",
       false,
       invalid("tps", "place_order", "invalid value: floating point `inf`, expected a finite f64")},
      // Records: defaults, missing fields in field order, field kinds.
      {"set_risk_config", R"({"config":{)" + risk_ok + "}}", false,
       invalid("config", "set_risk_config", "missing field `requireSl`")},
      {"set_risk_config", R"({"config":{"requireSl":true}})", false,
       invalid("config", "set_risk_config", "missing field `maxPositionUsd`")},
      {"set_risk_config", R"({"config":{)" + risk_ok + R"(,"requireSl":true}})", true, "null"},
      {"set_risk_config", R"({"config":{)" + risk_ok + R"(,"requireSl":true,"tiltLockMin":-3}})",
       false, invalid("config", "set_risk_config", "invalid value: integer `-3`, expected u32")},
      {"set_risk_config", R"({"config":"strict"})", false,
       invalid("config", "set_risk_config",
               R"(invalid type: string "strict", expected struct RiskConfigInput)")},
      // Lists: the first failing element fails the argument, under the argument's key.
      {"place_order",
       R"({"symbol":"BTCUSDT","side":"BUY","orderType":"LIMIT","qty":1,"qtyStep":0.001,"priceTick":0.1,"currentPositionUsd":0,"tps":[{"price":1,"qty":1},{"price":2}]})",
       false, invalid("tps", "place_order", "missing field `qty`")},
      {"place_order",
       R"({"symbol":"BTCUSDT","side":"BUY","orderType":"LIMIT","qty":1,"qtyStep":0.001,"priceTick":0.1,"currentPositionUsd":0,"tps":{"price":1}})",
       false, invalid("tps", "place_order", "invalid type: map, expected a sequence")},
      {"place_order",
       R"({"symbol":"BTCUSDT","side":"BUY","orderType":"MARKET","qty":1,"qtyStep":0.001,"priceTick":0.1,"currentPositionUsd":0,"tps":null,"venue":null,"auto":true})",
       false, "API keys are not set"},
      // The first failing argument wins.
      {"place_order", R"({"symbol":5,"qty":"x"})", false,
       invalid("symbol", "place_order", "invalid type: integer `5`, expected a string")},
      // Optional: missing and null are absent; required null is a type error.
      {"binance_income", R"({"symbol":null,"startTime":0})", false, "API keys are not set"},
      {"binance_user_trades", R"({"symbol":null,"fromId":0})", false,
       invalid("symbol", "binance_user_trades", "invalid type: null, expected a string")},
      {"venue_position", R"({"symbol":"BTCUSDT"})", false,
       invalid("venue", "venue_position", "command venue_position missing required key venue")},
      {"get_leverage", R"({"symbol":"BTCUSDT"})", false, "API keys are not set"},
      // Extra members, also "app" and "state", are ignored.
      {"modify_limit",
       R"({"symbol":"BTCUSDT","orderId":"1","side":"BUY","qty":1,"newPrice":2,"priceTick":0.1,"qtyStep":0.001,"venue":"okx","app":1,"state":"x"})",
       false, "API keys are not set"},
      {"open_external", R"({"url":"HTTPS://example.com","app":null})", false,
       "only http(s) URLs are allowed"},
  });
}

// For other arguments the error quotes the value, as in "integer `7`" for a symbol. For a secret
// only the kind of the value may be named, because the error text goes back to the caller. A new
// command that takes a secret needs a row here, with a value of the wrong type that would show up
// if it were quoted.
TEST(ArgumentRules, SecretsNeverAppearInAnArgumentError) {
  run_table({
      {"lock_verify", R"({"password":123456})", false,
       invalid("password", "lock_verify", "invalid type: integer, expected a string")},
      {"lock_set", R"({"current":"old","next":true})", false,
       invalid("next", "lock_set", "invalid type: boolean, expected a string")},
      {"lock_clear", R"({"current":1.5})", false,
       invalid("current", "lock_clear", "invalid type: floating point, expected a string")},
      {"set_api_keys", R"({"apiKey":"k","apiSecret":9,"testnet":false,"symbol":"BTCUSDT"})", false,
       invalid("apiSecret", "set_api_keys", "invalid type: integer, expected a string")},
      {"set_venue_api_keys",
       R"({"venue":"okx","apiKey":"k","apiSecret":"s","passphrase":7,"testnet":true})", false,
       invalid("passphrase", "set_venue_api_keys", "invalid type: integer, expected a string")},
      {"start_signal_server", R"({"port":8080,"secret":42})", false,
       invalid("secret", "start_signal_server", "invalid type: integer, expected a string")},
  });
}

// Each command is called once with no arguments and once with an empty object, and both must reach
// the body. The two calls share one terminal, so the rows also show that forgetting keys or
// stopping something may be repeated without an error.
TEST(ArgumentRules, CommandsWithOnlyInjectedOrOptionalParametersPassWithoutArguments) {
  // A fresh terminal knows no venue link yet.
  std::vector<Case> cases{{"exchange_links", "", true, "[]"},
                          {"exchange_links", "{}", true, "[]"},
                          {"forget_api_keys", "", true, "null"},
                          {"forget_api_keys", "{}", true, "null"}};
  // Stopping a signal server that does not run replies null (and announces it stopped).
  cases.push_back({"stop_signal_server", "", true, "null"});
  cases.push_back({"stop_signal_server", "{}", true, "null"});
  // Stopping a watch that does not run does nothing.
  cases.push_back({"stop_global_cursor_watch", "", true, "null"});
  cases.push_back({"stop_global_cursor_watch", "{}", true, "null"});
  // These bodies need keys and fail without them. The error is their own and not an "invalid args"
  // text, which shows that extraction accepted the call.
  cases.push_back({"test_api_keys", "", false, "API keys are not set"});
  cases.push_back({"test_api_keys", "{}", false, "API keys are not set"});
  cases.push_back({"spot_trading_allowed", "", false, "Binance API keys are not set"});
  cases.push_back({"spot_trading_allowed", "{}", false, "Binance API keys are not set"});
  // The rows are run only once the list is complete, so all of them meet the same fresh terminal.
  run_table(cases);
}

TEST(Dispatcher, OnlyTheExactNameIsACommand) {
  TestApp app;
  Answers answers;
  for (const char* name : {"Installer_language", "installer_language ", " installer_language",
                           "INSTALLER_LANGUAGE", "installer", "", "plugin:event|emit"}) {
    // A false return means the name was not found and no reply was sent. The calls can therefore
    // share id 0, and the check after the loop expects no answers at all. Case and surrounding
    // spaces count: "installer_language " is not the command.
    EXPECT_FALSE(dispatch(application_commands(), make_call(app, answers, 0, name, "{}"))) << name;
  }
  EXPECT_TRUE(answers.all().empty());
  // A synchronous command has answered by the time dispatch returns.
  ASSERT_TRUE(
      dispatch(application_commands(), make_call(app, answers, 1, "installer_language", "")));
  ASSERT_EQ(answers.all().size(), 1u);
  EXPECT_TRUE(answers.all()[0].ok);
}

// Asynchronous calls run as independent tasks: a call started later may answer first. The first
// call's body waits until the second one has answered, so this order is forced, not timed.
TEST(Dispatcher, AsynchronousCallsAnswerIndependentlyOfTheirOrder) {
  // The catalogue and the latch are declared before the app, so they are destroyed after it. The
  // attached body holds the latch by reference and must not outlive it.
  Catalogue catalogue;
  std::latch second_answered(1);
  // The answer repeats what the body received, the limit and then 1 or 0 for a venue given or not.
  // "[7,1]" can thus come only from the second call and "[7,0]" only from the first.
  catalogue.attach(cmd::fetch_klines, [&](AppHandle&, const std::string& symbol, const std::string&,
                                          std::uint32_t limit, std::optional<std::string> venue) {
    // This blocks the thread the body runs on, so the second call can answer only if another
    // thread is free to run it.
    if (symbol == "FIRST") second_answered.wait();
    return std::vector<std::uint32_t>{limit, venue ? 1u : 0u};
  });
  TestApp app;
  Answers answers;
  // The tail of both argument objects: it starts with a comma and closes the brace, so each call
  // puts its own members in front.
  const std::string args = R"(,"interval":"1m","limit":7})";
  ASSERT_TRUE(dispatch(catalogue,
                       make_call(app, answers, 1, "fetch_klines", R"({"symbol":"FIRST")" + args)));
  ASSERT_TRUE(dispatch(catalogue, make_call(app, answers, 2, "fetch_klines",
                                            R"({"symbol":"SECOND","venue":"okx")" + args)));
  ASSERT_TRUE(answers.wait_for(1));
  // The first body is released only after one answer has arrived, and that answer can only be the
  // second call's.
  second_answered.count_down();
  ASSERT_TRUE(answers.wait_for(2));
  // The answers are not sorted here, because their order of arrival is what is being tested.
  const auto got = answers.all();
  EXPECT_EQ(got[0].id, 2);
  EXPECT_EQ(got[0].json, "[7,1]");
  EXPECT_EQ(got[1].id, 1);
  EXPECT_EQ(got[1].json, "[7,0]");
}

// A catalogue holds a row for every command but routes only those whose bodies are attached: a
// call of any other is not found (the host answers "Command {name} not found") and runs nothing.
TEST(Dispatcher, ACommandWhoseBodyIsNotAttachedIsNotFound) {
  Catalogue catalogue;
  // The only body attached. The lock_verify call at the end shows that the catalogue does route a
  // command once it has a body, so the refusal of lock_status comes from its missing body.
  catalogue.attach(cmd::lock_verify, [](const std::string& p) { return p == "ok"; });
  TestApp app;
  Answers answers;
  EXPECT_EQ(catalogue.find("lock_status"), nullptr);
  EXPECT_FALSE(dispatch(catalogue, make_call(app, answers, 1, "lock_status", "{}")));
  EXPECT_TRUE(answers.all().empty());
  ASSERT_TRUE(
      dispatch(catalogue, make_call(app, answers, 2, "lock_verify", R"({"password":"ok"})")));
  // No wait is needed: lock_verify is synchronous and has answered before dispatch returns.
  ASSERT_EQ(answers.all().size(), 1u);
  EXPECT_EQ(answers.all()[0].json, "true");
}

TEST(Dispatcher, ABodyThatThrowsStillAnswersOnce) {
  Catalogue catalogue;
  // The return type has to be written out, since a lambda that only throws would otherwise be
  // deduced as returning void.
  catalogue.attach(cmd::lock_status, []() -> Status { throw std::runtime_error("keyring gone"); });
  TestApp app;
  Answers answers;
  // Dispatch still returns true, because the command was found and run. The exception must not
  // leave dispatch; it becomes an error answer made of the command's name and the exception's
  // text.
  ASSERT_TRUE(dispatch(catalogue, make_call(app, answers, 1, "lock_status", "{}")));
  ASSERT_EQ(answers.all().size(), 1u);
  EXPECT_FALSE(answers.all()[0].ok);
  EXPECT_EQ(answers.all()[0].json, R"("command `lock_status` failed: keyring gone")");
}

// One body for each kind of return value. A result holding 20 is written as "20", a double keeps
// its fraction as "100.0", an empty optional and a body returning nothing both give "null", and a
// bool gives "true".
TEST(Dispatcher, RepliesAreWrittenByTheirKind) {
  Catalogue catalogue;
  catalogue.attach(
      cmd::set_leverage,
      [](TradeState&, const std::string&, std::uint32_t leverage,
         const std::optional<std::string>&) -> Result<std::uint32_t> { return leverage; });
  catalogue.attach(cmd::test_api_keys, [](TradeState&) -> Result<double> { return 100.0; });
  catalogue.attach(
      cmd::local_key_hint,
      [](TradeState&, const std::string&) -> std::optional<std::string> { return {}; });
  catalogue.attach(cmd::lock_verify, [](const std::string& p) { return p == "ok"; });
  catalogue.attach(cmd::logout, [](AppHandle&, TradeState&) {});
  TestApp app;
  Answers answers;
  int id = 0;
  for (auto [name, args] : std::vector<std::pair<const char*, const char*>>{
           {"set_leverage", R"({"symbol":"X","leverage":20})"},
           {"test_api_keys", "{}"},
           {"local_key_hint", R"({"venue":"okx"})"},
           {"lock_verify", R"({"password":"ok"})"},
           {"logout", ""}}) {
    ASSERT_TRUE(dispatch(catalogue, make_call(app, answers, id++, name, args)));
  }
  // Ids follow the order of the list above, so waiting for all five and sorting puts the texts in
  // that order, whichever command answers first.
  ASSERT_TRUE(answers.wait_for(5));
  auto got = answers.all();
  std::sort(got.begin(), got.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  std::vector<std::string> texts;
  for (const auto& a : got) texts.push_back(a.json);
  EXPECT_EQ(texts, (std::vector<std::string>{"20", "100.0", "null", "true", "null"}));
}

}  // namespace
}  // namespace ht::ipc::dispatcher_test
