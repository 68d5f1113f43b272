#pragma once

// The self-updater of the desktop program: asks the configured endpoint whether a newer build
// exists, downloads it and checks its minisign signature against the configured key before
// anything is written, then installs it by replacing the program file. No Qt here: the shell
// calls these from its updater operations.
//
// The update host answers the endpoint with 204 (no update) or with 200 and the update
// description, a JSON object:
//   {"version": "0.1.87", "notes": "...", "pub_date": "...", "url": "<the build>",
//    "signature": "<the build's minisign signature file, as standard base64>"}
// The build is the program file itself.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_config.h"
#include "base/result.h"
#include "net/http_client.h"

namespace ht::update {

// What fills the endpoint's "{{target}}", "{{arch}}" and "{{current_version}}".
struct UpdateTarget {
  std::string target = "linux";
  std::string arch;
  std::string current_version;
};

// This machine's processor architecture as the kernel names it ("x86_64", "aarch64", ...).
std::string machine_arch();

std::string fill_endpoint(std::string_view endpoint, const UpdateTarget& target);

struct Release {
  std::string version;
  std::string notes;
  std::string date;
  std::string url;
  std::string signature;  // base64 of the signature file
};

// Compares two semantic versions ("1.2.3", "1.2.3-rc.1", build metadata ignored): negative,
// zero or positive; none when either is not a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// The endpoint's answer: none for 204 or a version not newer than the running one, the release
// for a newer one, an error for any other status or a description that cannot be read.
Result<std::optional<Release>> read_update_answer(const net::HttpResponse& response,
                                                  std::string_view current_version);

// Replaces the program file with `build`: a temporary sibling with the old file's mode is
// written and flushed, then renamed over it, and the folder flushed. On any failure the old file
// is left as it was and the temporary file removed.
Status install_executable(const std::filesystem::path& program, std::string_view build);

class Updater {
 public:
  Updater(net::HttpClient client, UpdaterConfig config, UpdateTarget target);

  // Asks the endpoints in order until one answers; runs `done` once, on a runtime thread.
  void check(std::function<void(Result<std::optional<Release>>)> done) const;

  // Downloads the release's build and verifies its signature; `done` gets the verified build.
  void download(const Release& release, std::function<void(Result<std::string>)> done) const;

  const UpdateTarget& target() const { return target_; }

 private:
  void check_from(std::size_t index, std::string last_error,
                  std::function<void(Result<std::optional<Release>>)> done) const;

  net::HttpClient client_;
  UpdaterConfig config_;
  UpdateTarget target_;
};

}  // namespace ht::update
