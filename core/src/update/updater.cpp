/*
 * Looks for a newer release at the configured endpoints, downloads its build, and replaces the
 * program file with it. A check asks the endpoints in order until one gives a valid answer, and
 * that answer is weighed against the running version. A download hands over a build only after its
 * minisign signature has verified; installing is a separate function that checks no signature, so
 * it must be given bytes that came through the download. Results reach the caller through
 * callbacks, some of them before the call returns.
 */
#include "update/updater.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>

#include "app/durable_file.h"
#include "update/minisign.h"

namespace ht::update {
namespace {

// A build is a large file; its download gets a bound of its own.
constexpr std::chrono::minutes kDownloadTimeout{10};

// `pre` holds views into the parsed text, which must outlive the Version.
struct Version {
  std::vector<std::uint64_t> core;  // major, minor, patch
  std::vector<std::string_view> pre;
};

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Always gives at least one part, and keeps empty ones: "1..2" gives "1", "" and "2", so that the
// version parser can refuse them.
std::vector<std::string_view> split(std::string_view text, char by) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto at = text.find(by);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// Reads "1.2.3-rc.1+build" as core 1, 2, 3 and pre-release "rc", "1"; what follows the plus sign
// plays no part in the order. "v1.2.3", "1.2" and "1.2.3-" are refused.
std::optional<Version> parse_version(std::string_view text) {
  text = text.substr(0, text.find('+'));
  const auto dash = text.find('-');
  Version v;
  for (auto part : split(text.substr(0, dash), '.')) {
    std::uint64_t n = 0;
    // from_chars alone would accept "3x" by reading the 3, hence the digit test; its own error
    // catches numbers beyond 64 bits.
    if (!all_digits(part) ||
        std::from_chars(part.data(), part.data() + part.size(), n).ec != std::errc()) {
      return std::nullopt;
    }
    v.core.push_back(n);
  }
  if (v.core.size() != 3) return std::nullopt;
  if (dash != std::string_view::npos) {
    v.pre = split(text.substr(dash + 1), '.');
    for (auto id : v.pre) {
      if (id.empty()) return std::nullopt;
    }
  }
  return v;
}

// Numeric identifiers compare as numbers and rank below alphanumeric ones.
int compare_identifiers(std::string_view a, std::string_view b) {
  const bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    // Compared as text by length first, so that 9 ranks below 10 and a number of any length cannot
    // overflow.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (na != nb) return na ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a value that contains `from` is not replaced
  // again and the loop ends. `from` must not be empty.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::string status_text(const net::HttpResponse& r) {
  return r.reason.empty() ? std::to_string(r.status) : fmt::format("{} {}", r.status, r.reason);
}

}  // namespace

std::string machine_arch() {
  utsname name{};
  if (uname(&name) != 0) return "unknown";
  return name.machine;
}

std::string fill_endpoint(std::string_view endpoint, const UpdateTarget& target) {
  std::string url(endpoint);
  replace_all(url, "{{target}}", target.target);
  // The values go in as they are, without URL escaping.
  replace_all(url, "{{arch}}", target.arch);
  replace_all(url, "{{current_version}}", target.current_version);
  return url;
}

// Gives -1, 0 or 1, and nothing when either text is not a version, so callers must tell "equal"
// from "not comparable".
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  const auto va = parse_version(a), vb = parse_version(b);
  if (!va || !vb) return std::nullopt;
  // Vectors compare element by element as numbers: 1.10.0 ranks above 1.9.9.
  if (va->core != vb->core) return va->core < vb->core ? -1 : 1;
  // A pre-release ranks below its release.
  if (va->pre.empty() || vb->pre.empty()) {
    return va->pre.empty() == vb->pre.empty() ? 0 : (va->pre.empty() ? 1 : -1);
  }
  for (std::size_t i = 0; i < std::min(va->pre.size(), vb->pre.size()); ++i) {
    if (int c = compare_identifiers(va->pre[i], vb->pre[i]); c != 0) return c;
  }
  // With all shared identifiers equal, the longer list ranks higher: 1.0.0-rc.1 is below
  // 1.0.0-rc.1.1.
  if (va->pre.size() == vb->pre.size()) return 0;
  return va->pre.size() < vb->pre.size() ? -1 : 1;
}

// Three outcomes: a release, an empty optional when there is nothing newer, or an error. The
// difference matters to check_from, which goes on to the next endpoint only after an error.
Result<std::optional<Release>> read_update_answer(const net::HttpResponse& response,
                                                  std::string_view current_version) {
  if (response.status == 204) return std::optional<Release>();
  if (response.status != 200) {
    return fail("the update host answered " + status_text(response));
  }
  const Error bad = fail("the update host's answer is not an update description");
  boost::system::error_code ec;
  const auto doc = boost::json::parse(response.body, ec);
  if (ec || !doc.is_object()) return bad;
  const auto& o = doc.get_object();
  auto text = [&](std::string_view key) -> std::optional<std::string> {
    const auto* v = o.if_contains(key);
    // An absent or null field reads as empty text, while a value of another type makes the whole
    // answer bad. Notes and date may therefore be missing.
    if (v == nullptr || v->is_null()) return std::string();
    if (!v->is_string()) return std::nullopt;
    return std::string(v->get_string());
  };
  Release release;
  for (auto [key, into] : {std::pair{"version", &release.version},
                           {"notes", &release.notes},
                           {"pub_date", &release.date},
                           {"url", &release.url},
                           {"signature", &release.signature}}) {
    auto value = text(key);
    if (!value) return bad;
    *into = std::move(*value);
  }
  if (release.url.empty() || release.signature.empty()) return bad;
  // An empty version fails here as well, since it does not parse.
  const auto newer = compare_versions(release.version, current_version);
  if (!newer)
    return fail(fmt::format("the update host offers an invalid version `{}`",
                            release.version.substr(0, 64)));
  // The same or an older version counts as no update, so a host cannot offer a downgrade.
  if (*newer <= 0) return std::optional<Release>();
  return std::optional<Release>(std::move(release));
}

// Writes the build to a temporary sibling and renames it over the program. The old file stays
// whole until the rename, and a running process keeps the old file's contents; writing into the
// file of a running program would be refused by Linux.
Status install_executable(const std::filesystem::path& program, std::string_view build) {
  auto failure = [&](std::string_view action, int code) {
    return fail(fmt::format("could not {} {}: {}", action, program.filename().string(),
                            std::strerror(code)));
  };
  struct stat old {};
  if (::stat(program.c_str(), &old) != 0) return failure("read", errno);
  if (!S_ISREG(old.st_mode)) return failure("replace", EINVAL);
  // A unique sibling in the same folder, so the rename stays on one file system.
  const auto folder = program.has_parent_path() ? program.parent_path() : ".";
  std::string temp = (folder / ("." + program.filename().string() + ".update-XXXXXX")).string();
  // Replaces the X's in `temp` with the name it made, which the later unlink and rename use.
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return failure("write the update beside", errno);
  auto discard = [&](int code, std::string_view action) {
    ::unlink(temp.c_str());
    return failure(action, code);
  };
  // mkostemp creates the file with mode 0600, so the old permissions, execute bits included, are
  // copied over. The flush comes before the rename, so that a crash cannot leave the new name on
  // unwritten data.
  if (!write_all(fd, build) || ::fchmod(fd, old.st_mode & 07777) != 0 || ::fsync(fd) != 0) {
    // Saved at once, because close may change errno.
    const int code = errno;
    ::close(fd);
    return discard(code, "write the update for");
  }
  if (::close(fd) != 0) return discard(errno, "write the update for");
  if (::rename(temp.c_str(), program.c_str()) != 0) return discard(errno, "replace");
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Flushing the folder makes the rename itself durable. The program is already replaced by then,
  // so a failure here is not reported.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return ok_status();
}

Updater::Updater(net::HttpClient client, UpdaterConfig config, UpdateTarget target)
    : client_(std::move(client)), config_(std::move(config)), target_(std::move(target)) {}

void Updater::check(std::function<void(Result<std::optional<Release>>)> done) const {
  check_from(0, "no update endpoint is configured", std::move(done));
}

// Each failure starts the next endpoint from its own callback, so requests run one after another.
// When the list is used up, `done` gets the last endpoint's error, or the text from `check` if
// none is configured.
void Updater::check_from(std::size_t index, std::string last_error,
                         std::function<void(Result<std::optional<Release>>)> done) const {
  if (index >= config_.endpoints.size()) {
    done(fail(std::move(last_error)));
    return;
  }
  net::HttpRequest request;
  request.url = fill_endpoint(config_.endpoints[index], target_);
  request.headers = {{"Accept", "application/json"}};
  // The updater outlives no request: the shell keeps it for the program's life.
  client_.request(std::move(request), [this, index, done = std::move(done)](auto reply) mutable {
    Result<std::optional<Release>> answer =
        reply ? read_update_answer(*reply, target_.current_version) : fail(reply.error());
    // "No update" is a valid answer too and ends the search.
    if (answer.ok()) {
      done(std::move(answer));
      return;
    }
    check_from(index + 1, answer.error(), std::move(done));
  });
}

void Updater::download(const Release& release,
                       std::function<void(Result<std::string>)> done) const {
  // The configured key is the base64 of a whole key file, whose key line is base64 again, hence
  // two decodings. The release's signature is wrapped the same way.
  auto key_file = base64_decode(config_.pubkey);
  auto key = key_file ? read_public_key(*key_file) : Result<MinisignKey>(fail("bad key"));
  if (!key) {
    done(fail("the configured update key is not a minisign public key"));
    return;
  }
  auto signature = base64_decode(release.signature);
  // Decoded before the request, so that a malformed signature costs no download.
  if (!signature) {
    done(fail("the update's signature is not a minisign signature"));
    return;
  }
  net::HttpRequest request;
  request.url = release.url;
  request.timeout = kDownloadTimeout;
  // Key and signature move into the callback and nothing refers to `release` any more, so the
  // caller may change it once this returns.
  client_.request(std::move(request), [key = *key, signature = std::move(*signature),
                                       done = std::move(done)](auto reply) {
    if (!reply) {
      done(fail(reply.error()));
      return;
    }
    if (reply->status != 200) {
      done(fail("the update host answered " + status_text(*reply) + " for the build"));
      return;
    }
    if (auto verified = verify_minisign(key, reply->body, signature); !verified) {
      done(fail(verified.error()));
      return;
    }
    done(std::move(reply->body));
  });
}

}  // namespace ht::update
