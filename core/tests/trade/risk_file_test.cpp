/*
 * Pins down how RiskState is stored on disk: the exact text that is written, what the reader
 * refuses, and what loading and saving do to the files around them. The first two tests work on
 * text alone through risk_state_text and parse_risk_state. The others go through load_risk_state
 * and save_risk_state in a temporary folder of their own. Loading returns a usable state even from
 * a bad file, while parsing and saving hand errors back to the caller.
 */
#include "trade/risk_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "trade_files.h"

namespace ht::risk_file_test {
namespace {

namespace fs = std::filesystem;

// Compared byte for byte by two tests, so a changed default, key order, indent or final newline
// shows up in both. Absent optionals are written as null, an empty list stays on one line, and
// whole floats keep their ".0".
constexpr const char* kDefaultsText = R"({
  "config": {
    "require_sl": false,
    "max_position_usd": 10000.0,
    "daily_loss_limit_usd": 500.0,
    "max_orders_per_sec": 10,
    "tilt_loss_streak": 3,
    "tilt_window_min": 10,
    "tilt_lock_min": 30
  },
  "realized_loss_today_usd": 0.0,
  "loss_day_index": null,
  "locked_until_ms": null,
  "tilt_locked_until_ms": null,
  "recent_loss_ts_ms": []
})";

TEST(RiskFile, IsWrittenInItsFixedPrettyForm) {
  EXPECT_EQ(risk_state_text(RiskState{}), kDefaultsText);

  RiskState state;
  state.config.require_sl = true;
  state.config.max_position_usd = 2500.5;
  // JSON has no NaN, so it is written as null.
  state.config.daily_loss_limit_usd = std::nan("");
  // The largest 32-bit unsigned value; a detour through a signed 32-bit type would print -1.
  state.config.tilt_loss_streak = 4294967295u;
  state.realized_loss_today_usd = 123.45;
  state.loss_day_index = 19675;
  // The largest 64-bit value must be printed digit for digit. A double holds whole numbers exactly
  // only up to 2^53, so writing it as a float would change it.
  state.locked_until_ms = kEndlessLock;
  state.tilt_locked_until_ms = 1'700'000'000'000;
  state.recent_loss_ts_ms = {1'700'000'000'001, 1'700'000'000'002};
  state.recent_order_ts_ms = {5};             // in memory only
  state.pnl_by_symbol = {{"BTCUSDT", -3.0}};  // in memory only
  EXPECT_EQ(risk_state_text(state), R"({
  "config": {
    "require_sl": true,
    "max_position_usd": 2500.5,
    "daily_loss_limit_usd": null,
    "max_orders_per_sec": 10,
    "tilt_loss_streak": 4294967295,
    "tilt_window_min": 10,
    "tilt_lock_min": 30
  },
  "realized_loss_today_usd": 123.45,
  "loss_day_index": 19675,
  "locked_until_ms": 18446744073709551615,
  "tilt_locked_until_ms": 1700000000000,
  "recent_loss_ts_ms": [
    1700000000001,
    1700000000002
  ]
})");

  // The round trip needs a finite limit: NaN never equals itself, so the comparison below would
  // fail even if it were read back.
  state.config.daily_loss_limit_usd = 0;
  // The two in-memory fields are not in the text and come back empty, so they are cleared here for
  // the states to compare equal.
  state.recent_order_ts_ms.clear();
  state.pnl_by_symbol.clear();
  auto read = parse_risk_state(risk_state_text(state));
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, state);
}

TEST(RiskFile, TheReaderIsStrict) {
  // Builds the smallest accepted document and puts extra behind the last required config key, so a
  // non-empty extra has to begin with its own comma.
  const auto config = [](const std::string& extra) {
    return R"({"config":{"require_sl":false,"max_position_usd":1,"daily_loss_limit_usd":2,)"
           R"("max_orders_per_sec":3)" +
           extra + R"(},"realized_loss_today_usd":0})";
  };
  // Each text has one defect, so a failure points at one rule. The range cases sit just past the
  // edge: 4294967296 is 2^32 and 18446744073709551616 is 2^64. An exponent is refused for a
  // whole-number field even where the value is whole, as 1e1 is. An optional key such as
  // tilt_lock_min may be left out but not given as null.
  const std::string malformed[] = {
      R"({"config":{"require_sl":false,"max_position_usd":1,"daily_loss_limit_usd":2,"max_orders_per_sec":10.5},"realized_loss_today_usd":0})",
      config(R"(,"tilt_lock_min":-1)"),
      config(R"(,"tilt_lock_min":4294967296)"),
      config(R"(,"tilt_lock_min":null)"),
      config(R"(,"tilt_lock_min":1e1)"),
      config(R"(,"max_orders_per_sec":3)"),  // a key given twice
      R"({"config":{"require_sl":false,"max_position_usd":1,"daily_loss_limit_usd":2},"realized_loss_today_usd":0})",
      R"({"config":{"require_sl":0,"max_position_usd":1,"daily_loss_limit_usd":2,"max_orders_per_sec":3},"realized_loss_today_usd":0})",
      config("") + " x",
      config("") + "}",
      config("").substr(0, config("").size() - 1) + ",}",  // trailing comma
      R"({"config":{"require_sl":false,"max_position_usd":null,"daily_loss_limit_usd":2,"max_orders_per_sec":3},"realized_loss_today_usd":0})",
      R"({"config":{"require_sl":false,"max_position_usd":1,"daily_loss_limit_usd":2,"max_orders_per_sec":3}})",
      R"({"config":{"require_sl":false,"max_position_usd":1,"daily_loss_limit_usd":2,"max_orders_per_sec":3},"realized_loss_today_usd":0,"recent_loss_ts_ms":null})",
      R"({"config":{"require_sl":false,"max_position_usd":1,"daily_loss_limit_usd":2,"max_orders_per_sec":3},"realized_loss_today_usd":0,"locked_until_ms":-5})",
      R"({"config":{"require_sl":false,"max_position_usd":1,"daily_loss_limit_usd":2,"max_orders_per_sec":3},"realized_loss_today_usd":0,"loss_day_index":18446744073709551616})",
      R"({"config":{"require_sl":false,"max_position_usd":1,"daily_loss_limit_usd":2,"max_orders_per_sec":3},"realized_loss_today_usd":"0"})",
      "",
      "[]",
  };
  for (const auto& text : malformed) EXPECT_FALSE(parse_risk_state(text).ok()) << text;

  // Unknown keys at either level are ignored, whole numbers fill floats, null means absent, and
  // surrounding white space is allowed.
  auto read = parse_risk_state(
      "\n " +
      config(R"(,"future":{"a":[1,2]})").insert(1, R"("note":"x","locked_until_ms":null,)") +
      " \n");
  // The text inserted at index 1 lands right behind the opening brace, which is why it ends with a
  // comma.
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->config.max_position_usd, 1.0);
  EXPECT_EQ(read->config.max_orders_per_sec, 3u);
  // Null is accepted for this optional field, unlike for tilt_lock_min and recent_loss_ts_ms in
  // the list above.
  EXPECT_FALSE(read->locked_until_ms);
}

TEST(RiskFile, OnlyTheRequiredKeysLoadTheTiltDefaultsAndTheNextSaveWritesEveryKey) {
  test_support::TempDir dir;
  const auto path = dir.path() / "risk_state.json";
  test_support::write_text(
      path,
      R"({"config":{"require_sl":true,"max_position_usd":5000,"daily_loss_limit_usd":250.5,"max_orders_per_sec":4},"realized_loss_today_usd":12})");
  // The loader returns a plain state with no error to test, so the field checks below are what
  // show that the file was accepted.
  RiskState state = load_risk_state(path);
  EXPECT_EQ(state.config.tilt_loss_streak, 3u);
  EXPECT_EQ(state.config.tilt_window_min, 10u);
  EXPECT_EQ(state.config.tilt_lock_min, 30u);
  EXPECT_FALSE(state.locked_until_ms);
  EXPECT_TRUE(state.recent_loss_ts_ms.empty());

  ASSERT_TRUE(save_risk_state(state, path).ok());
  // The whole numbers 5000 and 12 of the input come back as 5000.0 and 12.0, because the writer
  // formats by field type and does not keep the original spelling.
  EXPECT_EQ(test_support::read_text(path), R"({
  "config": {
    "require_sl": true,
    "max_position_usd": 5000.0,
    "daily_loss_limit_usd": 250.5,
    "max_orders_per_sec": 4,
    "tilt_loss_streak": 3,
    "tilt_window_min": 10,
    "tilt_lock_min": 30
  },
  "realized_loss_today_usd": 12.0,
  "loss_day_index": null,
  "locked_until_ms": null,
  "tilt_locked_until_ms": null,
  "recent_loss_ts_ms": []
})");
  // Saving writes a temporary file beside the target and renames it into place, so none may be
  // left after a success.
  EXPECT_FALSE(fs::exists(dir.path() / "risk_state.json.tmp"));
}

// The two outcomes must stay apart: no file means an unlocked default state, while a file that
// exists but cannot be used means defaults plus a lock, so damage cannot silently lift a lock.
TEST(RiskFile, AMissingFileGivesTheDefaultsAndAnUnusableOneTheEndlessLock) {
  test_support::TempDir dir;
  EXPECT_EQ(load_risk_state(dir.path() / "risk_state.json"), RiskState{});

  RiskState locked;
  locked.locked_until_ms = kEndlessLock;
  test_support::write_text(dir.path() / "bad.json", "{\"config\":");
  EXPECT_EQ(load_risk_state(dir.path() / "bad.json"), locked);
  // The bytes 0xff and 0xfe do not occur in valid UTF-8.
  test_support::write_text(dir.path() / "latin1.json", "\xff\xfe{}");
  EXPECT_EQ(load_risk_state(dir.path() / "latin1.json"), locked);
  // A folder exists under the name but cannot be read as a file, so it must not pass for a missing
  // one.
  fs::create_directory(dir.path() / "folder.json");
  EXPECT_EQ(load_risk_state(dir.path() / "folder.json"), locked);
  // The refused file stays on disk until a save replaces it.
  EXPECT_EQ(test_support::read_text(dir.path() / "bad.json"), "{\"config\":");
}

TEST(RiskFile, SavingCreatesTheFolderAndAPrivateFileAndReportsARefusedRename) {
  test_support::TempDir dir;
  // Neither a nor b exists yet, so the save has to create both levels.
  const auto path = dir.path() / "a" / "b" / "risk_state.json";
  ASSERT_TRUE(save_risk_state(RiskState{}, path).ok());
  EXPECT_EQ(test_support::read_text(path), kDefaultsText);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A non-empty folder in the file's place cannot be replaced: the caller hears why and the
  // temporary file stays until the next save.
  const auto blocked = dir.path() / "blocked.json";
  fs::create_directories(blocked / "inside");
  const auto saved = save_risk_state(RiskState{}, blocked);
  ASSERT_FALSE(saved.ok());
  // rfind with position 0 is a prefix test; the reason after the colon is left open because its
  // wording depends on the system.
  EXPECT_EQ(saved.error().rfind("could not replace blocked.json: ", 0), 0u) << saved.error();
  EXPECT_TRUE(fs::exists(dir.path() / "blocked.json.tmp"));
}

}  // namespace
}  // namespace ht::risk_file_test
