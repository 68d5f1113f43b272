/*
 * Drives the updater and restart operations by name and JSON arguments, as a page would, with a
 * signed build served on loopback and a small text file as the program. A call goes through `ops_`
 * and comes back as a flag and JSON; the tests then look at the program file, the quit count and
 * the recorded spawns. An install acts on the offer an earlier check found, so the order of calls
 * within a test matters. A restart is only requested through `ops_`, and the test carries it out
 * by hand on the shared `restart_`.
 */
#include "update/operations.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>

#include "app/durable_file.h"
#include "app/runtime.h"
#include "net/loopback_server.h"
#include "signing.h"
#include "testbed/wait.h"

namespace ht::update::operations_test {
namespace {

namespace fs = std::filesystem;
using namespace testing_keys;
using testbed::Catch;

struct Answer {
  bool ok;
  std::string json;
};

// The shell's updater and restart operations as a page calls them, against an update host on
// loopback and a program file in a temporary folder.
class UpdateOperationsTest : public testing::Test {
 protected:
  void SetUp() override {
    // Differs from "old build" from the first byte, so reading the program file tells which build
    // is in place.
    build_ = "new build " + std::string(1000, 'n');
    server_ = std::make_unique<net::LoopbackServer>(
        runtime_.context(), net::LoopbackServerOptions{},
        [this](net::ServerRequest request, net::Responder reply) {
          if (request.path == "/build") {
            reply.send({200, "application/octet-stream", {}, build_});
            return;
          }
          // Any path but "/build" gets the description. It is built per request because
          // `server_->origin()` can only be read once the server has started. Its 0.1.87 is one
          // patch above the configured 0.1.86, so a check finds an update.
          reply.send({200,
                      "application/json",
                      {},
                      description("0.1.87", server_->origin() + "/build",
                                  b64(key_.signature_file(build_, true)))});
        });
    ASSERT_TRUE(server_->start().ok());
    dir_ = scratch_dir("update-operations");
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    program_ = dir_ / "halvern-terminal";
    ASSERT_TRUE(replace_file(program_, dir_ / "tmp", "old build").ok());
    // A restart is refused for a program without execute permission, so the old build must have it
    // for the restart test to succeed.
    ASSERT_EQ(::chmod(program_.c_str(), 0755), 0);

    config_.version = "0.1.86";
    config_.updater = {{server_->origin() + "/terminal/{{target}}/{{arch}}/{{current_version}}"},
                       key_.configured_public_key(),
                       "passive"};
    // The third argument runs each step at once on the calling thread instead of queueing it. The
    // list is the running program's own command line, from which the restart takes its arguments.
    ops_ = std::make_unique<UpdateOperations>(
        config_, runtime_, [](std::function<void()> step) { step(); }, program_, restart_,
        std::vector<std::string>{"halvern-terminal", "--flag"}, [this] { ++quits_; });
  }
  void TearDown() override {
    // The operations hold the program's path and the fixture's callbacks, so they end before the
    // folder is removed.
    ops_.reset();
    fs::remove_all(dir_);
  }

  // Blocks until the operation replies. A reply that never comes in time reads as a refusal, so a
  // test expecting success fails rather than hangs.
  Answer call(const std::string& op, const std::string& args = "{}") {
    Catch<Answer> answer;
    auto cb = answer.callback();
    ops_->call(op, args, ipc::Reply([cb](bool ok, std::string json) mutable {
                 cb(Answer{ok, std::move(json)});
               }));
    return answer.wait().value_or(Answer{false, "\"no answer\""});
  }

  std::string program_text() {
    std::error_code ec;
    return read_file(program_, ec).value_or("<unreadable>");
  }

  Runtime runtime_{2};
  SigningKey key_;
  std::string build_;
  std::unique_ptr<net::LoopbackServer> server_;
  fs::path dir_, program_;
  AppConfig config_;
  std::vector<std::vector<std::string>> spawned_;
  // Records the command line instead of starting a process, and reports success.
  ProcessRestart restart_{[this](const std::vector<std::string>& argv) {
    spawned_.push_back(argv);
    return ok_status();
  }};
  std::atomic<int> quits_{0};
  std::unique_ptr<UpdateOperations> ops_;
};

TEST_F(UpdateOperationsTest, CheckOffersTheBuildThenInstallAndRestartActOnThatOffer) {
  // Nothing is installed before a check found the version asked for.
  auto early = call("updater:download_and_install", R"({"version":"0.1.87"})");
  EXPECT_FALSE(early.ok);
  EXPECT_NE(early.json.find("check for updates first"), std::string::npos) << early.json;

  auto found = call("updater:check");
  ASSERT_TRUE(found.ok) << found.json;
  EXPECT_EQ(found.json,
            R"({"version":"0.1.87","currentVersion":"0.1.86","date":"2026-12-14T10:00:00Z",)"
            R"("body":"Fixes:\n- one"})");

  // An offer is held by now, but for 0.1.87: asking for another version is refused before the
  // program file changes.
  auto other = call("updater:download_and_install", R"({"version":"0.1.99"})");
  EXPECT_FALSE(other.ok);
  EXPECT_EQ(program_text(), "old build");

  auto installed = call("updater:download_and_install", R"({"version":"0.1.87"})");
  ASSERT_TRUE(installed.ok) << installed.json;
  EXPECT_EQ(installed.json, "null");
  EXPECT_EQ(program_text(), build_);

  auto restarted = call("process:restart");
  ASSERT_TRUE(restarted.ok) << restarted.json;
  EXPECT_EQ(quits_.load(), 1);
  EXPECT_TRUE(spawned_.empty());  // the program starts again only once this one has ended
  // The empty function stands for having no guard to release before the spawn.
  ASSERT_TRUE(restart_.carry_out({}).ok());
  EXPECT_EQ(spawned_, (std::vector<std::vector<std::string>>{{program_.string(), "--flag"}}));
}

TEST_F(UpdateOperationsTest, ARestartOfAProgramThatCannotStartIsRefusedAndTheProgramRunsOn) {
  // Mode 0644 takes away the execute bits that set-up gave, while the file itself stays in place.
  ASSERT_EQ(::chmod(program_.c_str(), 0644), 0);
  auto restarted = call("process:restart");
  EXPECT_FALSE(restarted.ok);
  EXPECT_NE(restarted.json.find("halvern-terminal"), std::string::npos) << restarted.json;
  EXPECT_EQ(quits_.load(), 0);
  EXPECT_FALSE(restart_.requested());
}

}  // namespace
}  // namespace ht::update::operations_test
