/*
 * Checks the line protocol, in which one JSON request per line gets one JSON reply per line, at
 * two levels. The first test drives a LineHost in-process and collects what its output callback
 * receives. The others hand a whole batch of requests to run_host, which runs the HT_CORE_HOST
 * program on it and returns everything printed. Apart from one parse error checked by its prefix,
 * output is compared as exact text, so key order and error wording count too.
 */
#include "host/line_host.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "../ipc/test_app.h"
#include "child_process.h"
#include "host/line_reader.h"
#include "ipc/dispatcher.h"

namespace ht::line_host_test {
namespace {

// Command names match exactly, so a capital letter or a trailing blank is "not found". The id may
// be any JSON value and comes back first even when it followed `cmd`; a request that is not an
// object gets a null id.
TEST(HostLines, AnswerEveryRequestWithItsIdOrSayWhyNot) {
  test_support::TestApp app;
  std::vector<std::string> out;
  std::mutex mutex;
  // The mutex covers only the callback's push_back. The test body reads and clears `out` without
  // it, so it may do that only when no answer is pending.
  LineHost host(app, ipc::application_commands(), [&](const std::string& line) {
    std::lock_guard lock(mutex);
    out.push_back(line);
  });
  const std::pair<const char*, const char*> cases[] = {
      {R"({"id":1,"cmd":"Installer_language"})",
       R"({"id":1,"err":"Command Installer_language not found"})"},
      {R"({"id":"a-7","cmd":"installer_language "})",
       R"({"id":"a-7","err":"Command installer_language  not found"})"},
      {R"({"cmd":"installer_language","id":{"k":[1]}})", R"({"id":{"k":[1]},"ok":null})"},
      {R"({"id":2,"cmd":"open_external","args":{"url":"ftp://x"}})",
       R"({"id":2,"err":"only http(s) URLs are allowed"})"},
      {R"({"id":3,"cmd":"lock_verify","args":{"password":null}})",
       R"({"id":3,"err":"invalid args `password` for command `lock_verify`: invalid type: null, expected a string"})"},
      {R"({"id":4,"cmd":5})", R"({"id":4,"err":"invalid request: `cmd` must be a string"})"},
      {R"([1,2])", R"({"id":null,"err":"invalid request: not a JSON object"})"},
  };
  for (const auto& [line, reply] : cases) {
    out.clear();
    host.handle(line);
    // Without this wait a late answer could leave `out` empty here or land among the next case's
    // lines.
    host.wait_until_answered();
    ASSERT_EQ(out.size(), 1u) << line;
    EXPECT_EQ(out[0], reply) << line;
  }
  out.clear();
  // No wait here: the refusal of unparsable text must be out by the time handle returns.
  host.handle("{oops");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].starts_with(R"({"id":null,"err":"invalid request: )"));

  out.clear();
  // An event leaves through the same callback as the replies, with no id.
  ASSERT_TRUE(app.events().emit("deep-link", R"(["halvern://symbol/BTCUSDT"])").ok());
  EXPECT_EQ(out, std::vector<std::string>{
                     R"({"event":"deep-link","payload":["halvern://symbol/BTCUSDT"]})"});
}

// Each call starts from an empty data folder and removes it afterwards, so stored state cannot
// pass from one test to the next. The process id in the name keeps test processes running side by
// side apart. XDG_DATA_HOME has to be set before the child starts, since the child inherits it.
std::string run_host(const std::string& requests) {
  const auto data =
      std::filesystem::temp_directory_path() / ("ht_host_" + std::to_string(getpid()));
  std::filesystem::create_directories(data);
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  const auto run = test_support::run_to_end({HT_CORE_HOST}, requests);
  std::filesystem::remove_all(data);
  EXPECT_TRUE(run.exited_ok);
  return run.output;
}

// The real host process, driven through its standard input and output as the pages' tests and
// outside checks drive it. It ends with its input, after every call has been answered.
TEST(HostProcess, AnswersEveryCallByIdAndEndsWithItsInput) {
  // The blank line after the first request must produce no reply: six come back, one per id.
  const std::string output = run_host(
      "{\"id\":1,\"cmd\":\"installer_language\"}\n\n"
      "{\"id\":2,\"cmd\":\"Installer_language\"}\n"
      "{\"id\":3,\"cmd\":\"installer_language \"}\n"
      "{\"id\":4,\"cmd\":\"fetch_klines\",\"args\":{\"symbol\":\"BTCUSDT\",\"interval\":\"1m\","
      "\"limit\":-1}}\n"
      "{\"id\":5,\"cmd\":\"read_klines_cache\",\"args\":{\"symbol\":\"BTCUSDT\"}}\n"
      "{\"id\":6,\"cmd\":\"no_such_command\",\"args\":{}}\n");
  // Asynchronous answers may come in any order; each carries its call's id.
  std::vector<std::string> lines;
  // Only text ended by a newline counts as a line. For "a\nb\n" the pairs (at, end) are (0, 1) and
  // (2, 3), and the search from 4 finds nothing.
  for (std::size_t at = 0, end; (end = output.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(output.substr(at, end - at));
  }
  // Sorting as text gives id order because every id here is a single digit.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(
      lines,
      (std::vector<std::string>{
          R"({"id":1,"ok":null})",
          R"({"id":2,"err":"Command Installer_language not found"})",
          R"({"id":3,"err":"Command installer_language  not found"})",
          R"({"id":4,"err":"invalid args `limit` for command `fetch_klines`: invalid value: integer `-1`, expected u32"})",
          R"({"id":5,"err":"invalid args `interval` for command `read_klines_cache`: command read_klines_cache missing required key interval"})",
          R"({"id":6,"err":"Command no_such_command not found"})",
      }));
}

// A request line is read up to 4 MiB: a longer one is refused without being held, and the host
// goes on with the next line. A line of exactly the limit is still a request.
TEST(HostProcess, RefusesALineLongerThanTheLimitAndReadsOn) {
  // The size counts the whole line without its newline. For a one-digit id the head is 50 bytes
  // and the tail 3, so the padding is size - 53; a smaller size would wrap around to a huge count.
  const auto request_of_size = [](int id, std::size_t size) {
    const std::string head =
        R"({"id":)" + std::to_string(id) + R"(,"cmd":"installer_language","args":{"pad":")";
    const std::string tail = R"("}})";
    return head + std::string(size - head.size() - tail.size(), 'a') + tail;
  };
  // The last request is too long and also lacks a newline, so the refusal must come at the end of
  // input as well.
  const std::string output = run_host(
      request_of_size(1, kMaxRequestLine) + "\n" + request_of_size(2, kMaxRequestLine + 1) + "\n" +
      R"({"id":3,"cmd":"installer_language"})" + "\n" + request_of_size(4, kMaxRequestLine + 1));
  const std::string refused =
      R"({"id":null,"err":"invalid request: the line is longer than 4 MiB"})";
  EXPECT_EQ(output, fmt::format("{}\n{}\n{}\n{}\n", R"({"id":1,"ok":null})", refused,
                                R"({"id":3,"ok":null})", refused));
}

// The risk record through the host: a fresh start answers the defaults and sends them as the
// riskState event; a losing-streak setting that is not a whole number from 0 up is refused
// before anything is stored.
TEST(HostProcess, AnswersTheRiskStateAndRefusesBadRiskSettings) {
  const std::string output = run_host(
      "{\"id\":1,\"cmd\":\"get_risk_state\"}\n"
      "{\"id\":2,\"cmd\":\"set_risk_config\",\"args\":{\"config\":{\"maxPositionUsd\":1,"
      "\"dailyLossLimitUsd\":1,\"requireSl\":true,\"tiltLossStreak\":-1}}}\n"
      "{\"id\":3,\"cmd\":\"set_risk_config\",\"args\":{\"config\":{\"maxPositionUsd\":1,"
      "\"dailyLossLimitUsd\":1,\"requireSl\":true,\"tiltLossStreak\":2.5}}}\n"
      "{\"id\":4,\"cmd\":\"get_risk_state\",\"args\":{}}\n");
  // Compared as text, so `-0.0` and `0.0` differ here although they are equal as numbers.
  const std::string fresh =
      R"({"blockedReason":null,"dailyLossLimitUsd":500.0,"dailyPnlUsd":-0.0,"lockedUntilMs":null,)"
      R"("maxPositionUsd":10000.0,"realizedLossTodayUsd":0.0,"requireSl":false,"tiltLockMin":30,)"
      R"("tiltLockedUntilMs":null,"tiltLossStreak":3,"tiltWindowMin":10,"tradingBlocked":false})";
  const std::string invalid = "invalid args `config` for command `set_risk_config`: ";
  // Each read sends its event before its reply. The refused configs also carry values that differ
  // from the defaults, such as requireSl true, so getting `fresh` again for id 4 shows that no
  // part of them was applied.
  EXPECT_EQ(output, R"({"event":"riskState","payload":)" + fresh + "}\n" + R"({"id":1,"ok":)" +
                        fresh + "}\n" + R"({"id":2,"err":")" + invalid +
                        "invalid value: integer `-1`, expected u32\"}\n" + R"({"id":3,"err":")" +
                        invalid + "invalid type: floating point `2.5`, expected u32\"}\n" +
                        R"({"event":"riskState","payload":)" + fresh + "}\n" + R"({"id":4,"ok":)" +
                        fresh + "}\n");
}

}  // namespace
}  // namespace ht::line_host_test
