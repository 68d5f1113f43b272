/*
 * Pins down the JSON form of the pending bracket map and how that map is kept on disk between
 * runs. The earlier tests work on strings alone: pending_brackets_text writes a map,
 * parse_pending_brackets reads it back, and exact text is compared so that key order and number
 * format cannot drift unnoticed. The later ones use a temporary folder, where a change is first
 * made in the state's pending map and then written by a separate save_pending_brackets call.
 * Loading is checked both directly and through a second TradeStateAt built on the same folder.
 */
#include "trade/pending_brackets.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <thread>
#include <vector>

#include "app/runtime.h"
#include "base/log.h"
#include "trade/file_json.h"
#include "trade/trade_state.h"
#include "trade_files.h"

namespace ht::pending_brackets_test {
namespace {

namespace fs = std::filesystem;

// The second leg's quantity of 0 is deliberate: it must come through as "qty":0.0 and not be
// dropped or turned into null.
PendingSl long_bracket() {
  return {"BTCUSDT", "BUY", 99.5, std::vector<TpLegInput>{{101, 0.5}, {102.25, 0}}, 0.1, 0.001};
}

TEST(PendingBrackets, AreWrittenCompactlyAndReadBack) {
  EXPECT_EQ(pending_brackets_text({}), "{}");
  const PendingMap brackets = {
      {"ht-1a", long_bracket()},
      {"hta-2b", {"ETHUSDT", "SELL", std::nullopt, std::nullopt, 0.01, 1}},
  };
  const std::string text = pending_brackets_text(brackets);
  // Whole numbers keep a decimal point (101 becomes 101.0, a step of 1 becomes 1.0), and an absent
  // stop or target list is written as null, so the six keys are present in every bracket.
  EXPECT_EQ(text,
            R"({"ht-1a":{"symbol":"BTCUSDT","entry_side":"BUY","sl_price":99.5,)"
            R"("tp_legs":[{"price":101.0,"qty":0.5},{"price":102.25,"qty":0.0}],)"
            R"("price_tick":0.1,"qty_step":0.001},)"
            R"("hta-2b":{"symbol":"ETHUSDT","entry_side":"SELL","sl_price":null,"tp_legs":null,)"
            R"("price_tick":0.01,"qty_step":1.0}})");
  auto read = parse_pending_brackets(text);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, brackets);

  // JSON has no NaN, so such a stop must be written as null. Writing it literally would make the
  // whole file unreadable, the other brackets included.
  PendingSl odd = long_bracket();
  odd.sl_price = std::nan("");
  EXPECT_NE(pending_brackets_text({{"x", odd}}).find(R"("sl_price":null)"), std::string::npos);
}

// A bracket written ahead of its entry carries the flag and the attempt's time after the six
// keys; one without them (every file written before the flag existed) reads as confirmed.
TEST(PendingBrackets, AnUnconfirmedBracketKeepsItsFlagAndOlderFilesReadConfirmed) {
  PendingSl ahead = long_bracket();
  ahead.unconfirmed = true;
  ahead.sent_ms = 1700000000123;
  ahead.in_flight = true;  // this process's business, never written
  const std::string text = pending_brackets_text({{"ht-1", ahead}});
  EXPECT_EQ(text,
            R"({"ht-1":{"symbol":"BTCUSDT","entry_side":"BUY","sl_price":99.5,)"
            R"("tp_legs":[{"price":101.0,"qty":0.5},{"price":102.25,"qty":0.0}],)"
            R"("price_tick":0.1,"qty_step":0.001,"unconfirmed":true,"sent_ms":1700000000123}})");
  auto read = parse_pending_brackets(text);
  ASSERT_TRUE(read.ok()) << read.error();
  // The bracket read back has in_flight false while `ahead` has it true, so this equality also
  // requires that comparing two PendingSl ignores that member.
  EXPECT_EQ(read->at("ht-1"), ahead);
  EXPECT_FALSE(read->at("ht-1").in_flight);
  auto older = parse_pending_brackets(
      R"({"ht-2":{"symbol":"BTCUSDT","entry_side":"BUY","sl_price":1,"tp_legs":null,)"
      R"("price_tick":0.1,"qty_step":0.001}})");
  ASSERT_TRUE(older.ok()) << older.error();
  EXPECT_FALSE(older->at("ht-2").unconfirmed);
}

// The venue's order id of a confirmed entry goes last, only when known; a file written before it
// was kept reads with the id unknown, and a file with it reads back whole.
TEST(PendingBrackets, TheEntrysVenueIdIsKeptLastAndOlderFilesReadWithoutIt) {
  // Left open on purpose: each case adds its own tail and the two closing braces, one for the
  // bracket and one for the map.
  const auto base =
      R"({"ht-1":{"symbol":"BTCUSDT","entry_side":"BUY","sl_price":99.0,"tp_legs":null,)"
      R"("price_tick":0.1,"qty_step":0.001)";
  // An order_id of 0 stands for an unknown id, and the key is then left out of the text; it is not
  // written as 0.
  struct Case {
    const char* name;
    bool unconfirmed;
    std::uint64_t order_id;
    std::string text;
  };
  const Case cases[] = {
      {"confirmed with its id", false, 8'100'000'000'123,
       std::string(base) + R"(,"order_id":8100000000123}})"},
      {"confirmed before the id was kept", false, 0, std::string(base) + "}}"},
      {"unconfirmed", true, 0,
       std::string(base) + R"(,"unconfirmed":true,"sent_ms":1700000000123}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PendingSl bracket{"BTCUSDT", "BUY", 99, std::nullopt, 0.1, 0.001};
    bracket.unconfirmed = c.unconfirmed;
    bracket.sent_ms = c.unconfirmed ? 1700000000123 : 0;
    bracket.order_id = c.order_id;
    const PendingMap brackets{{"ht-1", bracket}};
    EXPECT_EQ(pending_brackets_text(brackets), c.text);
    auto read = parse_pending_brackets(c.text);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, brackets);
  }
  // The id is a number like "sent_ms": any other value makes the file malformed.
  EXPECT_FALSE(parse_pending_brackets(std::string(base) + R"(,"order_id":"81"}})").ok());
  // A repeated key is refused even when both values agree, so the reader never has to choose
  // between them.
  EXPECT_FALSE(parse_pending_brackets(std::string(base) + R"(,"order_id":1,"order_id":1}})").ok());
}

TEST(PendingBrackets, TheReaderAcceptsOlderAndPartialMembersButNothingMalformed) {
  // Bracket "a" has its keys out of order, unknown members at two levels ("extra" and a leg's
  // "id"), and one leg as a bare pair: [101,1] reads as price 101, quantity 1. Bracket "b" leaves
  // out both optional keys, which must read the same as null.
  auto read = parse_pending_brackets(
      R"( {"a":{"qty_step":1,"price_tick":0.5,"tp_legs":[[101,1],{"qty":2,"price":102,"id":"x"}],)"
      R"("entry_side":"SELL","symbol":"X","sl_price":null,"extra":[{}]},)"
      R"("b":{"symbol":"Y","entry_side":"BUY","price_tick":1,"qty_step":1}} )");
  ASSERT_TRUE(read.ok()) << read.error();
  const PendingSl a = read->at("a");
  EXPECT_FALSE(a.sl_price);
  ASSERT_TRUE(a.tp_legs);
  ASSERT_EQ(a.tp_legs->size(), 2u);
  EXPECT_EQ((*a.tp_legs)[0].price, 101);
  EXPECT_EQ((*a.tp_legs)[0].qty, 1);
  EXPECT_EQ((*a.tp_legs)[1].price, 102);
  EXPECT_EQ((*a.tp_legs)[1].qty, 2);
  EXPECT_FALSE(read->at("b").tp_legs);

  // These four keys are enough for a valid bracket, as "b" above shows, so each malformed text
  // built on them fails only for the defect it adds.
  const std::string good = R"("symbol":"X","entry_side":"BUY","price_tick":1,"qty_step":1)";
  const std::string malformed[] = {
      R"({"a":{"symbol":"X","entry_side":"BUY","price_tick":1}})",  // qty_step missing
      R"({"a":{)" + good + R"(,"symbol":"Y"}})",
      R"({"a":{)" + good + R"(},"a":{)" + good + "}}",
      R"({"a":{)" + good + R"(,"sl_price":"99"}})",
      R"({"a":{)" + good + R"(,"tp_legs":[{"price":1}]}})",
      R"({"a":{)" + good + R"(,"tp_legs":[[1,2,3]]}})",
      R"({"a":{)" + good + R"(,"tp_legs":{}}})",
      R"({"a":{"symbol":"X","entry_side":"BUY","price_tick":null,"qty_step":1}})",
      R"({"a":{)" + good + "}}x",
      R"([])",
  };
  for (const auto& text : malformed) EXPECT_FALSE(parse_pending_brackets(text).ok()) << text;
}

TEST(PendingBrackets, AMalformedFileIsKeptAsideWithOneWarningAndStartsEmpty) {
  // The warning has to reach stderr for the capture below to see it.
  log::install_stderr_sink();
  test_support::TempDir dir;
  const auto path = dir.path() / "pending_brackets.json";
  // Only "ht-2" is broken, yet "ht-1" is not salvaged: one bad bracket rejects the file. The inner
  // object of "ht-2" closes at character 203, so the reported column 204 is the position right
  // after it.
  const std::string text =
      R"({"ht-1":{"symbol":"BTCUSDT","entry_side":"BUY","sl_price":99,"tp_legs":null,"price_tick":0.1,"qty_step":0.001},)"
      R"("ht-2":{"symbol":"BTCUSDT","entry_side":"BUY","sl_price":98,"tp_legs":null,"price_tick":0.1}})";
  test_support::write_text(path, text);

  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(load_pending_brackets(path).empty());
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log,
            "[WARN] trade: pending_brackets.json is malformed (missing field `qty_step` at line 1 "
            "column 204); kept aside as pending_brackets.json.bad, starting without pending "
            "brackets\n");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(test_support::read_text(dir.path() / "pending_brackets.json.bad"), text);

  // A missing or unreadable file starts empty without a word.
  ::testing::internal::CaptureStderr();
  // The first load moved the file away, so this call meets a missing one.
  EXPECT_TRUE(load_pending_brackets(path).empty());
  // A directory under the file's name exists but cannot be read as a file.
  fs::create_directory(path);
  EXPECT_TRUE(load_pending_brackets(path).empty());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(PendingBrackets, EveryChangeIsSavedWholeAndPrivately) {
  test_support::TempDir dir;
  test_support::TradeStateAt trade(dir.path() / "risk_state.json");
  trade.state->pending.with([](PendingMap& m) { m["ht-1"] = long_bracket(); });
  save_pending_brackets(*trade.state);
  const auto path = dir.path() / "pending_brackets.json";
  EXPECT_EQ(*parse_pending_brackets(test_support::read_text(path)),
            (PendingMap{{"ht-1", long_bracket()}}));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Removing the last bracket must leave a file holding an empty map. If the save were skipped for
  // an empty map, the next start would bring the removed bracket back.
  trade.state->pending.with([](PendingMap& m) { m.erase("ht-1"); });
  save_pending_brackets(*trade.state);
  EXPECT_EQ(test_support::read_text(path), "{}");
  EXPECT_FALSE(fs::exists(dir.path() / "pending_brackets.tmp"));

  // The next start reads what was saved.
  trade.state->pending.with([](PendingMap& m) { m["hta-9"] = long_bracket(); });
  save_pending_brackets(*trade.state);
  // Nothing here fills the second state's map by hand, so the bracket can only have come from the
  // file.
  test_support::TradeStateAt restarted(dir.path() / "risk_state.json");
  EXPECT_EQ(restarted.state->pending.copy(), (PendingMap{{"hta-9", long_bracket()}}));
}

// A fresh install: the first entry's bracket is written ahead of it before anything else has
// created the data folder, and must be on disk all the same.
TEST(PendingBrackets, SavingIntoAMissingFolderCreatesIt) {
  test_support::TempDir dir;
  test_support::TradeStateAt trade(dir.path() / "fresh" / "risk_state.json");
  trade.state->pending.with([](PendingMap& m) { m["ht-1"] = long_bracket(); });
  save_pending_brackets(*trade.state);
  EXPECT_EQ(*parse_pending_brackets(
                test_support::read_text(dir.path() / "fresh" / "pending_brackets.json")),
            (PendingMap{{"ht-1", long_bracket()}}));
}

// Saves from many tasks at once: each adds its bracket and saves; whatever the interleaving, the
// file ends with every bracket, because a later save is never overtaken by an earlier one.
TEST(PendingBrackets, ConcurrentSavesNeverLoseALaterChange) {
  test_support::TempDir dir;
  test_support::TradeStateAt trade(dir.path() / "risk_state.json");
  std::vector<std::thread> savers;
  for (int t = 0; t < 8; ++t) {
    // `t` is captured by value because the loop goes on changing it while the threads run.
    savers.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        // Ids never collide, since i stays below 100: thread 3 at step 7 writes "ht-307". Eight
        // threads of 20 steps therefore leave 160 distinct brackets. Other threads may change the
        // map between this step and the save.
        trade.state->pending.with(
            [&](PendingMap& m) { m["ht-" + std::to_string(t * 100 + i)] = long_bracket(); });
        save_pending_brackets(*trade.state);
      }
    });
  }
  for (auto& saver : savers) saver.join();
  auto read = parse_pending_brackets(test_support::read_text(dir.path() / "pending_brackets.json"));
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->size(), 160u);
}

}  // namespace
}  // namespace ht::pending_brackets_test
