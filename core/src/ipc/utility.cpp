#include "ipc/utility.h"

#include <fmt/format.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace ht::ipc {
namespace {

// How long the hand-over may hold the event-loop thread. xdg-open returns once the browser has
// the URL, but with some desktops it stays until the browser exits.
constexpr int kHandOverWaitMs = 10000;

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80                 ? 1
                    : c >= 0xC2 && c <= 0xDF ? 2
                    : c >= 0xE0 && c <= 0xEF ? 3
                    : c >= 0xF0 && c <= 0xF4 ? 4
                                             : 0;
    if (n == 0 || i + n > s.size()) return false;
    std::uint32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n;
  }
  return true;
}

// Length of the Unicode white space (White_Space property) at the start of s, 0 if none.
std::size_t space_at(std::string_view s) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  if (s.empty()) return 0;
  if ((b(0) >= 0x09 && b(0) <= 0x0D) || b(0) == 0x20) return 1;
  if (s.size() >= 2 && b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (s.size() >= 3) {
    const std::uint32_t cp = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    if ((b(0) & 0xF0) == 0xE0 && (cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
                                  cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000)) {
      return 3;
    }
  }
  return 0;
}

// Same, for the white space that ends s.
std::size_t space_before_end(std::string_view s) {
  for (std::size_t n : {1u, 2u, 3u}) {
    if (s.size() >= n && space_at(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}

std::string trim_unicode_space(std::string_view s) {
  while (std::size_t n = space_at(s)) s.remove_prefix(n);
  while (std::size_t n = space_before_end(s)) s.remove_suffix(n);
  return std::string(s);
}

// Waits up to the bound for the child; -1 while it still runs.
int wait_bounded(pid_t pid) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd fd{pidfd, POLLIN, 0};
    const int ready = poll(&fd, 1, kHandOverWaitMs);
    close(pidfd);
    if (ready <= 0) return -1;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return status;
}

}  // namespace

std::optional<std::string> installer_language_in(const std::filesystem::path& dir) {
  std::ifstream in(dir / "lang.txt", std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !valid_utf8(text)) return std::nullopt;
  // A byte-order mark is not white space: such a file is no choice.
  const std::string choice = trim_unicode_space(text);
  if (choice == "ru" || choice == "en") return choice;
  return std::nullopt;
}

std::optional<std::string> installer_language() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return installer_language_in(exe.parent_path());
}

Status open_with(const std::vector<std::vector<std::string>>& openers, const std::string& url) {
  std::string tried;
  for (const auto& opener : openers) {
    std::vector<std::string> args = opener;
    args.push_back(url);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (spawned == ENOENT) {
      tried += tried.empty() ? opener[0] : " nor " + opener[0];
      continue;
    }
    if (spawned != 0) {
      return fail(fmt::format("cannot open the default browser: {}: {}", opener[0],
                              std::strerror(spawned)));
    }
    const int status = wait_bounded(pid);
    if (status < 0) {
      // Still running: the browser has the URL or is being started. Reap it when it ends.
      std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
      return ok_status();
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ok_status();
    if (WIFEXITED(status)) {
      return fail(fmt::format("cannot open the default browser: {} exited with status {}",
                              opener[0], WEXITSTATUS(status)));
    }
    return fail(fmt::format("cannot open the default browser: {} was stopped by signal {}",
                            opener[0], WTERMSIG(status)));
  }
  return fail(fmt::format("cannot open the default browser: neither {} is installed", tried));
}

Status open_external(const std::string& url) {
  if (!url.starts_with("https://") && !url.starts_with("http://")) {
    return fail("only http(s) URLs are allowed");
  }
  return open_with({{"xdg-open"}, {"gio", "open"}}, url);
}

}  // namespace ht::ipc
