#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_config.h"
#include "ipc/command.h"
#include "update/restart.h"
#include "update/updater.h"

namespace ht {
class Runtime;
}

namespace ht::update {

// The shell's updater and process operations as the pages call them:
//   updater:check -> {version, currentVersion, date, body} | null   (the offer is kept here)
//   updater:download_and_install {version}  downloads the kept offer, verifies its signature,
//     then replaces the program file -> null
//   updater:download {version} (verified build kept in memory), updater:install {version} -> null
//   process:restart -> null; the program ends and starts again (ProcessRestart)
// `program` is the program file the update replaces. Answers of the network operations arrive
// on a runtime thread; `post` runs a step on the host's own thread (the GUI thread of the desktop
// shell), where all state of this object lives.
class UpdateOperations {
 public:
  using Post = std::function<void(std::function<void()>)>;

  UpdateOperations(const AppConfig& config, Runtime& runtime, Post post,
                   std::filesystem::path program, ProcessRestart& restart,
                   std::vector<std::string> start_args, std::function<void()> quit);
  ~UpdateOperations();

  static bool handles(const std::string& op);
  void call(const std::string& op, const std::string& args_text, ipc::Reply reply);

 private:
  void download(std::string version, ipc::Reply reply, bool install);
  void install(ipc::Reply reply);
  const Updater* updater(std::string& error);

  const AppConfig& config_;
  Runtime& runtime_;
  Post post_;
  std::filesystem::path program_;
  ProcessRestart& restart_;
  std::vector<std::string> start_args_;
  std::function<void()> quit_;
  std::unique_ptr<Updater> updater_;
  // Set to false when this object goes, so late answers are dropped.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::optional<Release> offer_;
  std::optional<std::pair<std::string, std::string>> downloaded_;  // version, verified build
  bool busy_ = false;
};

}  // namespace ht::update
