#include "host/line_host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

extern char** environ;

namespace ht {
namespace {

TEST(HostLines, AnswerEveryRequestWithItsIdOrSayWhyNot) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"id":1,"cmd":"subscribe_symbol","args":{"symbol":"BTCUSDT"}})",
       R"({"id":1,"err":"Command subscribe_symbol not found"})"},
      {R"({"id":"a-7","cmd":"no_such_thing"})",
       R"({"id":"a-7","err":"Command no_such_thing not found"})"},
      {R"({"cmd":"x"})", R"({"id":null,"err":"Command x not found"})"},
      {R"({"id":2,"cmd":5})", R"({"id":2,"err":"invalid request: `cmd` must be a string"})"},
      {R"([1,2])", R"({"id":null,"err":"invalid request: not a JSON object"})"},
  };
  for (const auto& [line, reply] : cases) EXPECT_EQ(answer_request_line(line), reply) << line;
  EXPECT_TRUE(answer_request_line("{oops").starts_with(R"({"id":null,"err":"invalid request: )"));
}

// The real host process, driven through its standard input and output as the tests of the pages
// and outside checks drive it.
TEST(HostProcess, AnswersLineByLineAndEndsWithItsInput) {
  const auto data = std::filesystem::temp_directory_path() / "ht_host_test";
  std::filesystem::create_directories(data);
  int to_host[2];
  int from_host[2];
  ASSERT_EQ(pipe(to_host), 0);
  ASSERT_EQ(pipe(from_host), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_host[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_host[1], 1);
  posix_spawn_file_actions_addclose(&actions, to_host[1]);
  posix_spawn_file_actions_addclose(&actions, from_host[0]);
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  char path[] = HT_CORE_HOST;
  char* argv[] = {path, nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, path, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(to_host[0]);
  close(from_host[1]);

  const std::string requests =
      "{\"id\":1,\"cmd\":\"get_session\"}\n\n{\"id\":2,\"cmd\":\"lock_status\"}\n";
  ASSERT_EQ(write(to_host[1], requests.data(), requests.size()),
            static_cast<ssize_t>(requests.size()));
  close(to_host[1]);

  std::string output;
  char buffer[512];
  for (ssize_t n; (n = read(from_host[0], buffer, sizeof buffer)) > 0;) output.append(buffer, n);
  close(from_host[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  std::filesystem::remove_all(data);

  EXPECT_EQ(output,
            "{\"id\":1,\"err\":\"Command get_session not found\"}\n"
            "{\"id\":2,\"err\":\"Command lock_status not found\"}\n");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace ht
