/*
 * Follows an update from the endpoint's answer to the replaced program file: a check yields a
 * release, the download fetches and verifies its build, and the install puts it in place. The
 * fixture's loopback server answers from fields the tests set, and both sides take `mutex_`
 * because the handler runs on the runtime. Table-driven cases swap those fields between rounds and
 * compare the errors, the program's bytes and the folder's contents. Version comparison, key
 * reading and the restart's refusals are tested without a server.
 */
#include "update/updater.h"

#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <array>
#include <boost/json.hpp>
#include <filesystem>
#include <mutex>

#include "app/durable_file.h"
#include "app/runtime.h"
#include "net/loopback_server.h"
#include "signing.h"
#include "testbed/wait.h"
#include "update/minisign.h"
#include "update/restart.h"

namespace ht::update::updater_test {
namespace {

namespace fs = std::filesystem;
using net::LoopbackServer;
using net::Responder;
using net::ServerRequest;
using net::ServerResponse;
using testbed::Catch;
using namespace testing_keys;

// The update host on loopback: the endpoint answers the description the test sets, "/build" the
// build bytes the test sets; every request target is recorded.
class UpdaterTest : public testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<LoopbackServer>(
        runtime_.context(), net::LoopbackServerOptions{},
        [this](ServerRequest request, Responder reply) {
          std::lock_guard lock(mutex_);
          targets_.push_back(request.target);
          if (request.path == "/build") {
            if (reset_build_) {
              // Drops the connection without a response, so the client sees a network error rather
              // than an HTTP status.
              reply.reset();
            } else {
              reply.send({200, "application/octet-stream", {}, served_build_});
            }
            return;
          }
          reply.send(endpoint_answer_);
        });
    ASSERT_TRUE(server_->start().ok());
    dir_ = scratch_dir("updater");
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    program_ = dir_ / "halvern-terminal";
    ASSERT_TRUE(replace_file(program_, dir_ / "tmp", old_build_).ok());
    ASSERT_EQ(::chmod(program_.c_str(), 0755), 0);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The placeholders are filled from the target, giving "/terminal/linux/<arch>/0.1.86" on this
  // host. The current version is fixed at 0.1.86, against which every offered version is compared.
  Updater updater(std::string pubkey) {
    auto client = net::HttpClient::make(runtime_.context());
    EXPECT_TRUE(client.ok());
    UpdaterConfig config{{server_->origin() + "/terminal/{{target}}/{{arch}}/{{current_version}}"},
                         std::move(pubkey),
                         "passive"};
    return Updater(*client, config, UpdateTarget{"linux", machine_arch(), "0.1.86"});
  }

  // Sets the build and its description under one lock, so no request sees half an offer. The
  // signature need not fit the build: the refusal cases pass mismatched pairs. The signature file
  // spans several lines and is base64-encoded once more to travel as one JSON string.
  void offer(std::string_view build, std::string_view signature_file) {
    std::lock_guard lock(mutex_);
    served_build_ = std::string(build);
    endpoint_answer_ = {200,
                        "application/json",
                        {},
                        description("0.1.87", server_->origin() + "/build", b64(signature_file))};
  }

  // Keeps three outcomes apart: an error when the check failed or never answered, an empty
  // optional when there is no update, and a release when there is one.
  Result<std::optional<Release>> check(const Updater& u) {
    Catch<Result<std::optional<Release>>> got;
    u.check(got.callback());
    auto value = got.wait();
    if (!value) return fail("the check gave no answer");
    return std::move(*value);
  }

  // Check, download and install as the shell's download-and-install does.
  Status download_and_install(const Updater& u) {
    // Each step runs only if the one before succeeded, so `install_executable` is reached with
    // verified bytes alone and a refused download never touches `program_`.
    auto found = check(u);
    if (!found) return fail(found.error());
    if (!found->has_value()) return fail("no update found");
    Catch<Result<std::string>> build;
    u.download(**found, build.callback());
    auto verified = build.wait();
    if (!verified) return fail("the download gave no answer");
    if (!verified->ok()) return fail(verified->error());
    return install_executable(program_, **verified);
  }

  std::string program_text() {
    std::error_code ec;
    return read_file(program_, ec).value_or("<unreadable>");
  }

  // The names come in no fixed order, which is harmless while the tests expect a single file. A
  // temporary file left behind by an install would show up here.
  std::vector<std::string> folder() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  Runtime runtime_{2};
  std::unique_ptr<LoopbackServer> server_;
  std::mutex mutex_;
  std::vector<std::string> targets_;
  // Until a test sets an answer, the endpoint says 204, which the check reads as no update.
  ServerResponse endpoint_answer_{204, "text/plain", {}, ""};
  std::string served_build_;
  bool reset_build_ = false;
  fs::path dir_;
  fs::path program_;
  // The literal is split because a hex escape takes every hex digit after it: written as one
  // piece, the E of "ELF" would become part of the escape.
  const std::string old_build_ =
      "\x7f"
      "ELF old build 0.1.86";
  // 300022 bytes: 22 of header text and 300000 of filler, so the download is far larger than a
  // trivial body.
  const std::string new_build_ = std::string(
                                     "\x7f"
                                     "ELF new build 0.1.87 ") +
                                 std::string(300000, 'x');
  SigningKey key_;
};

TEST_F(UpdaterTest, ASignedBuildInstallsAndTheRestartStartsItWithTheArgumentsAfterTheGuard) {
  for (bool prehashed : {false, true}) {
    SCOPED_TRACE(prehashed ? "ED" : "Ed");
    // Puts the old build back for the second round; otherwise the first round's install would
    // already satisfy the checks on the prehashed signature.
    ASSERT_TRUE(replace_file(program_, dir_ / "tmp", old_build_).ok());
    ASSERT_EQ(::chmod(program_.c_str(), 0755), 0);
    offer(new_build_, key_.signature_file(new_build_, prehashed));
    ASSERT_TRUE(download_and_install(updater(key_.configured_public_key())).ok());
    EXPECT_EQ(program_text(), new_build_);
    struct stat st {};
    ASSERT_EQ(::stat(program_.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions with the setuid, setgid and
    // sticky bits. The installed build must be executable or the restart below would be refused.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(folder(), std::vector<std::string>{"halvern-terminal"});
  }
  {
    std::lock_guard lock(mutex_);
    // The check comes before the download, so the first recorded target is the endpoint's with its
    // placeholders filled in.
    EXPECT_EQ(targets_.front(), "/terminal/linux/" + machine_arch() + "/0.1.86");
  }

  // The guard's release and the spawn write to one list, so comparing it also fixes their order.
  std::vector<std::string> steps;
  ProcessRestart restart([&](const std::vector<std::string>& argv) {
    steps.push_back("spawn " + fmt::format("{}", fmt::join(argv, "|")));
    return ok_status();
  });
  // The old program name is replaced by `program_` and the remaining arguments pass through one by
  // one. The last contains spaces and a semicolon and must arrive as a single argument, which it
  // would not if a shell parsed the command.
  ASSERT_TRUE(restart
                  .request(program_, {"/old/path/halvern-terminal", "halvern://symbol/BTCUSDT",
                                      "--a b; rm -rf ~"})
                  .ok());
  ASSERT_TRUE(restart.carry_out([&] { steps.push_back("release guard"); }).ok());
  EXPECT_EQ(steps, (std::vector<std::string>{"release guard",
                                             "spawn " + program_.string() +
                                                 "|halvern://symbol/BTCUSDT|--a b; rm -rf ~"}));
}

TEST_F(UpdaterTest, ARefusedOrBrokenDownloadLeavesTheProgramByteIdentical) {
  SigningKey stranger;
  std::string flipped = new_build_;
  // Flips the lowest bit of the byte at 150011, turning an 'x' into a 'y'; the length stays
  // 300022, so only the signature can tell.
  flipped[flipped.size() / 2] ^= 0x01;
  const std::string good_signature = key_.signature_file(new_build_, false);
  std::string forged_comment = good_signature;
  // Changes one digit of the timestamp and keeps the length. The signature over the build still
  // fits; the second one, which covers that signature together with the trusted comment, no longer
  // does.
  forged_comment.replace(forged_comment.find("1765700000"), 10, "1765700001");

  struct Case {
    const char* name;
    std::string served;
    std::string signature;
    std::string pubkey;
    bool reset = false;
    const char* says;
  };
  const Case cases[] = {
      {"one flipped byte", flipped, good_signature, key_.configured_public_key(), false,
       "does not verify"},
      {"prehashed, one flipped byte", flipped, key_.signature_file(new_build_, true),
       key_.configured_public_key(), false, "does not verify"},
      {"truncated download", new_build_.substr(0, new_build_.size() / 2), good_signature,
       key_.configured_public_key(), false, "does not verify"},
      {"signed with another key", new_build_, stranger.signature_file(new_build_, false),
       key_.configured_public_key(), false, "signed with another key"},
      {"the other key's id over our key", new_build_,
       [&] {
         // Signs with the stranger's secret key under our key id. The id comparison passes, so the
         // refusal has to come from the signature itself, hence a different message from the case
         // above.
         SigningKey same_id = stranger;
         same_id.id = key_.id;
         return same_id.signature_file(new_build_, false);
       }(),
       key_.configured_public_key(), false, "does not verify"},
      {"changed trusted comment", new_build_, forged_comment, key_.configured_public_key(), false,
       "trusted comment does not verify"},
      {"not a signature", new_build_, "untrusted comment: x\nnot base64!\n",
       key_.configured_public_key(), false, "not a minisign signature"},
      {"connection cut during the download", new_build_, good_signature,
       key_.configured_public_key(), true, "network: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    offer(c.served, c.signature);
    {
      // Taken only after `offer` has returned, since `offer` locks the same non-recursive mutex.
      // Setting the flag in every round also clears it after a case that cut the connection.
      std::lock_guard lock(mutex_);
      reset_build_ = c.reset;
    }
    const auto result = download_and_install(updater(c.pubkey));
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().find(c.says), std::string::npos) << result.error();
    // No case may replace the program, so the old build from set-up serves all rounds without
    // being restored.
    EXPECT_EQ(program_text(), old_build_);
    EXPECT_EQ(folder(), std::vector<std::string>{"halvern-terminal"});
  }
}

TEST_F(UpdaterTest, TheCheckFindsOnlyANewerBuildAndReportsEveryOtherAnswerAsAFailure) {
  const std::string sig = b64(key_.signature_file(new_build_, false));
  const std::string build = server_->origin() + "/build";
  // With `fails` null the check must succeed, and `version` then says whether it finds an offer;
  // otherwise the error must contain `fails`.
  struct Case {
    ServerResponse answer;
    std::optional<std::string> version;  // the offer found
    const char* fails = nullptr;
  };
  // Against the current 0.1.86, an equal or lower version is no offer. 0.1.87-rc.1 is one although
  // it is a pre-release, because its patch number 87 already exceeds 86.
  const Case cases[] = {
      {{204, "text/plain", {}, ""}, std::nullopt},
      {{200, "application/json", {}, description("0.1.86", build, sig)}, std::nullopt},
      {{200, "application/json", {}, description("0.1.85", build, sig)}, std::nullopt},
      {{200, "application/json", {}, description("0.1.87-rc.1", build, sig)}, "0.1.87-rc.1"},
      {{200, "application/json", {}, description("0.2.0", build, sig)}, "0.2.0"},
      {{200, "application/json", {}, description("latest", build, sig)},
       std::nullopt,
       "invalid version"},
      {{200, "application/json", {}, R"({"version":"0.2.0"})"},
       std::nullopt,
       "not an update description"},
      {{200, "text/html", {}, "<html>"}, std::nullopt, "not an update description"},
      {{404, "text/plain", {}, "no"}, std::nullopt, "answered 404"},
  };
  const auto u = updater(key_.configured_public_key());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.body);
    {
      std::lock_guard lock(mutex_);
      endpoint_answer_ = c.answer;
    }
    const auto found = check(u);
    if (c.fails) {
      ASSERT_FALSE(found.ok());
      EXPECT_NE(found.error().find(c.fails), std::string::npos) << found.error();
      continue;
    }
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(found->has_value(), c.version.has_value());
    // Tests both sides before dereferencing: the expectation above does not stop the test when an
    // offer is missing.
    if (c.version && found->has_value()) {
      EXPECT_EQ((*found)->version, *c.version);
      EXPECT_EQ((*found)->notes, "Fixes:\n- one");
    }
  }
}

// The sign of the result gives the order. Numeric parts compare as numbers, so 9 is below 10 where
// text would say otherwise. A pre-release comes before its release, a longer pre-release after its
// own prefix, and build metadata after '+' does not count. Text that is not three numeric parts
// gives no result.
TEST(Versions, CompareAsSemanticVersions) {
  EXPECT_LT(*compare_versions("0.1.86", "0.1.87"), 0);
  EXPECT_LT(*compare_versions("0.1.9", "0.1.10"), 0);
  EXPECT_LT(*compare_versions("1.0.0-rc.1", "1.0.0"), 0);
  EXPECT_LT(*compare_versions("1.0.0-alpha", "1.0.0-alpha.1"), 0);
  EXPECT_LT(*compare_versions("1.0.0-2", "1.0.0-10"), 0);
  EXPECT_EQ(*compare_versions("1.0.0+build.5", "1.0.0"), 0);
  EXPECT_FALSE(compare_versions("1.0", "1.0.0"));
  EXPECT_FALSE(compare_versions("1.0.x", "1.0.0"));
}

// The configured key is base64 around a whole key file, so it is decoded once here before
// `read_public_key` parses the text inside.
TEST(ConfiguredKey, IsAMinisignPublicKey) {
  const auto file = base64_decode(
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMUVFODAyMDBDODc5NUZDQgpSV1RMWDNuSUFB"
      "TG9IcThDbm1OaW44UnFRbldNbkhuRmVWMVNMTDk1NkVGUGNmN3A3ZE5pTUwrMAo=");
  ASSERT_TRUE(file);
  const auto key = read_public_key(*file);
  ASSERT_TRUE(key.ok()) << key.error();
  // The comment line names the key id the key line carries.
  EXPECT_EQ(key_id_text(key->id), "1EE80200C8795FCB");
}

TEST(Restart, RefusesAProgramThatCannotStart) {
  const auto dir = scratch_dir("restart-check");
  fs::create_directories(dir);
  std::error_code ec;
  fs::remove(dir / "plain", ec);
  ASSERT_TRUE(replace_file(dir / "plain", dir / "tmp", "data").ok());  // mode 0600
  bool spawned = false;
  ProcessRestart restart([&](const std::vector<std::string>&) {
    spawned = true;
    return ok_status();
  });
  // Three ways to be refused: a file without execute permission, a path that does not exist, and a
  // directory, whose execute bits do not make it a program.
  EXPECT_FALSE(restart.request(dir / "plain", {}).ok());
  EXPECT_FALSE(restart.request(dir / "missing", {}).ok());
  EXPECT_FALSE(restart.request(dir, {}).ok());
  EXPECT_FALSE(restart.requested());
  // With no request accepted, carrying out succeeds and spawns nothing, so a normal exit can call
  // it unconditionally.
  EXPECT_TRUE(restart.carry_out([] {}).ok());
  EXPECT_FALSE(spawned);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ht::update::updater_test
