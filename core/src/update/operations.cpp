/*
 * Answers the pages' updater and restart operations by driving an Updater and a ProcessRestart. A
 * check keeps the offer it found, a download takes its address and signature from that offer and
 * keeps the verified build, and an install writes that build over the program file. Network and
 * file work run on the runtime, and their results are posted back to the host's thread, where the
 * offer, the build and the busy flag are read and changed without a lock. Late results hold a weak
 * pointer and are dropped once this object is gone.
 */
#include "update/operations.h"

#include <boost/json.hpp>

#include "app/runtime.h"
#include "wire/json_write.h"

namespace ht::update {
namespace {

// The program file is large; its download is bounded by this size and its own time-out.
constexpr std::size_t kMaxBuildBytes = 512u << 20;

// Malformed JSON, a missing version or one that is not a string all give an empty text, which then
// matches no offer or build and is refused by the caller.
std::string version_arg(const std::string& args_text) {
  boost::system::error_code ec;
  const auto args = boost::json::parse(args_text, ec);
  if (ec || !args.is_object()) return {};
  const auto* v = args.get_object().if_contains("version");
  return v != nullptr && v->is_string() ? std::string(v->get_string()) : std::string();
}

}  // namespace

UpdateOperations::UpdateOperations(const AppConfig& config, Runtime& runtime, Post post,
                                   std::filesystem::path program, ProcessRestart& restart,
                                   std::vector<std::string> start_args, std::function<void()> quit)
    : config_(config),
      runtime_(runtime),
      post_(std::move(post)),
      program_(std::move(program)),
      restart_(restart),
      start_args_(std::move(start_args)),
      quit_(std::move(quit)) {
  // The updater's connections belong to the runtime and must close before it goes.
  runtime_.at_shutdown([this, alive = std::weak_ptr<bool>(alive_)] {
    // The runtime may shut down after this object has gone; the weak pointer keeps the hook from
    // touching a destroyed member.
    if (alive.lock()) updater_.reset();
  });
}

UpdateOperations::~UpdateOperations() { *alive_ = false; }

// Takes every "updater:" name, known or not; `call` answers the unknown ones with an error.
bool UpdateOperations::handles(const std::string& op) {
  return op.starts_with("updater:") || op == "process:restart";
}

// Makes the updater at its first use and keeps it for later calls. `error` is set just when the
// result is null.
const Updater* UpdateOperations::updater(std::string& error) {
  if (!updater_) {
    auto client = net::HttpClient::make(runtime_.context(), {.max_body_bytes = kMaxBuildBytes});
    if (!client) {
      error = client.error();
      return nullptr;
    }
    updater_ = std::make_unique<Updater>(*client, config_.updater,
                                         UpdateTarget{"linux", machine_arch(), config_.version});
  }
  return updater_.get();
}

void UpdateOperations::call(const std::string& op, const std::string& args_text, ipc::Reply reply) {
  if (op == "process:restart") {
    // Checked before the answer, so a program that cannot start is reported to the page and this
    // one keeps running.
    if (auto asked = restart_.request(program_, start_args_); !asked) {
      return reply.fail(asked.error());
    }
    reply.ok("null");
    // The answer leaves first; the program then ends and the restart follows at its exit.
    post_(quit_);
    return;
  }
  std::string error;
  const Updater* u = updater(error);
  if (u == nullptr) return reply.fail(error);

  if (op == "updater:check") {
    // The outer callback may run on a runtime thread, so it touches no member but `post_`; the
    // inner step does the rest on the host's thread.
    u->check([this, alive = std::weak_ptr<bool>(alive_), reply](auto found) {
      post_([this, alive, reply, found = std::move(found)]() mutable {
        if (!alive.lock()) return;
        if (!found) return reply.fail(found.error());
        // Replaces the earlier offer even when nothing was found, after which a download needs a
        // new check.
        offer_ = std::move(*found);
        if (!offer_) return reply.ok("null");
        json::Writer w;
        w.begin_object();
        json::field(w, "version", offer_->version);
        json::field(w, "currentVersion", config_.version);
        json::field(w, "date", offer_->date);
        json::field(w, "body", offer_->notes);
        w.end_object();
        reply.ok(w.take());
      });
    });
    return;
  }
  if (op == "updater:download" || op == "updater:download_and_install") {
    return download(version_arg(args_text), reply, op == "updater:download_and_install");
  }
  if (op == "updater:install") {
    const auto version = version_arg(args_text);
    // The version must be the one the kept build was downloaded as, so a page cannot install a
    // build other than the one it names.
    if (!downloaded_ || downloaded_->first != version) {
      return reply.fail("no downloaded update " + version + " to install; download it first");
    }
    return install(reply);
  }
  reply.fail("`" + op + "` is not supported by this shell");
}

void UpdateOperations::download(std::string version, ipc::Reply reply, bool and_install) {
  // The page names just a version; it cannot supply an address or signature of its own.
  if (!offer_ || offer_->version != version) {
    return reply.fail("no update " + version + " has been found; check for updates first");
  }
  if (busy_) return reply.fail("an update is already being downloaded or installed");
  std::string error;
  const Updater* u = updater(error);
  if (u == nullptr) return reply.fail(error);
  busy_ = true;
  // The version is captured by value because a check made during the download may replace
  // `offer_`.
  u->download(*offer_, [this, alive = std::weak_ptr<bool>(alive_), reply, version,
                        and_install](auto build) {
    post_([this, alive, reply, version, and_install, build = std::move(build)]() mutable {
      if (!alive.lock()) return;
      busy_ = false;
      if (!build) return reply.fail(build.error());
      downloaded_.emplace(version, std::move(*build));
      // `busy_` has to be cleared by now, or install would refuse.
      if (and_install) return install(reply);
      reply.ok("null");
    });
  });
}

// Needs `downloaded_` to be set; both callers make sure of it.
void UpdateOperations::install(ipc::Reply reply) {
  if (busy_) return reply.fail("an update is already being downloaded or installed");
  busy_ = true;
  // Written on the runtime: a large file and its flush would stall the windows.
  runtime_.spawn([this, alive = std::weak_ptr<bool>(alive_), reply, program = program_,
                  build = std::move(downloaded_->second)] {
    auto installed = install_executable(program, build);
    post_([this, alive, reply, installed = std::move(installed)] {
      if (!alive.lock()) return;
      busy_ = false;
      if (!installed) return reply.fail(installed.error());
      reply.ok("null");
    });
  });
  // The build has been moved into the task. Clearing the holder makes a further install, also
  // after a failed one, ask for a new download.
  downloaded_.reset();
}

}  // namespace ht::update
