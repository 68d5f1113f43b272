/*
 * Pins how recorded lines are kept on disk and how text changes case: first the path built from a
 * setting and a symbol, then the appending of lines to a file, then the Unicode case and blank
 * helpers. The tests share no state. Only the append test writes to disk, in a temp file named
 * after the process id.
 */
#include "feed/recording.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "feed/text_case.h"

namespace ht::recording_test {
namespace {

TEST(FeedRecording, TheFileIsTheSettingThenTheSymbolInLowerCaseAndOnlyAPlainSymbolIsRecorded) {
  const std::tuple<const char*, const char*, std::optional<std::string>> cases[] = {
      {"rec/day1", "BTCUSDT", "rec/day1.btcusdt.ndjson"},
      {"/tmp/x y", "1000PEPE-USDT_2", "/tmp/x y.1000pepe-usdt_2.ndjson"},
      {nullptr, "BTCUSDT", std::nullopt},
      {"", "BTCUSDT", std::nullopt},
      {"rec", "", std::nullopt},
      {"rec", "../../etc/x", std::nullopt},
      {"rec", "BTC/USDT", std::nullopt},
      {"rec", " BTCUSDT", std::nullopt},
      {"rec", "ÉTHUSDT", std::nullopt},
  };
  // The path is compared as a string, so a refused symbol or an absent setting must give nullopt
  // and not an empty path.
  for (const auto& [setting, symbol, path] : cases) {
    const auto got = record_path_for(setting, symbol);
    EXPECT_EQ(got ? std::optional(got->string()) : std::nullopt, path) << symbol;
  }
}

TEST(FeedRecording, LinesAreAppendedWholeAndEarlierOnesStay) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("ht_record_" + std::to_string(::getpid()) + ".ndjson");
  // A leftover from an earlier run with the same process id would be appended to and break the
  // exact comparison below.
  std::filesystem::remove(path);
  append_record(path, R"({"stream":"a","data":{}})");
  append_record(path, "not json");
  // The folder does not exist, so nothing can be written; the call must neither throw nor touch
  // the other file's lines.
  append_record(std::filesystem::path("/nonexistent-dir/x.ndjson"), "lost quietly");
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "{\"stream\":\"a\",\"data\":{}}\nnot json\n");
  std::filesystem::remove(path);
}

TEST(FeedTextCase, LettersOfEveryScriptChangeCaseAndBlanksAreUnicodeWhiteSpace) {
  // The \xff literals are split because a hex escape takes in every hex digit after it, and a and
  // b are hex digits.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"btcusdt", "BTCUSDT", "btcusdt"},
      {"Binance-Spot", "BINANCE-SPOT", "binance-spot"},
      {"éthusdt", "ÉTHUSDT", "éthusdt"},
      {"ΣΙΓΜΑ", "ΣΙΓΜΑ", "σιγμα"},
      {"1000pepe_usdt", "1000PEPE_USDT", "1000pepe_usdt"},
      {"\xff"
       "ab",
       "\xff"
       "AB",
       "\xff"
       "ab"},  // a stray byte stays as it is
  };
  for (const auto& [text, upper, lower] : cases) {
    EXPECT_EQ(unicode_upper(text), upper) << text;
    EXPECT_EQ(unicode_lower(text), lower) << text;
  }
  EXPECT_TRUE(is_blank_text(""));
  EXPECT_TRUE(is_blank_text(" \t\r\n"));
  // No-break space, ideographic space and line separator: a check for ASCII blanks alone would
  // fail here.
  EXPECT_TRUE(is_blank_text("\u00a0\u3000\u2028"));
  EXPECT_FALSE(is_blank_text(" x "));
  EXPECT_FALSE(is_blank_text("\u200b"));  // a zero-width space is no white space
}

}  // namespace
}  // namespace ht::recording_test
