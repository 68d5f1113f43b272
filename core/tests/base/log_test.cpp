/*
 * Captures stderr to check the log sink: errors and warnings come out as "[LEVEL] target: message"
 * with one newline, while lower levels print nothing.
 */
#include "base/log.h"

#include <gtest/gtest.h>

namespace ht::log::log_test {
namespace {

TEST(LogSink, KeepsErrorsAndWarningsAndDropsTheRest) {
  install_stderr_sink();
  struct Case {
    Level level;
    const char* expected;
  };
  const Case cases[] = {
      {Level::error, "[ERROR] shell::window: page crashed\n"},
      {Level::warn, "[WARN] shell::window: page crashed\n"},
      {Level::info, ""},
      {Level::debug, ""},
      {Level::trace, ""},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    write(c.level, "shell::window", "page crashed");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
  }
  EXPECT_TRUE(enabled(Level::warn));
  EXPECT_FALSE(enabled(Level::info));
}

TEST(LogSink, ASecondInstallationChangesNothing) {
  // The result is ignored here because an earlier test in the same process may already have
  // installed the sink; only the repeated call has to return false.
  install_stderr_sink();
  EXPECT_FALSE(install_stderr_sink());
  testing::internal::CaptureStderr();
  warn("net", "still one line");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[WARN] net: still one line\n");
}

}  // namespace
}  // namespace ht::log::log_test
