#pragma once

// Kills a process that saves the two trading files in a loop at random moments, and checks after
// every kill that each file holds one complete version: the last one the saver finished, or the
// one it was writing. Shared by the test (a few hundred kills) and the benchmark (thousands).

#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>

#include "app/durable_file.h"
#include "trade/pending_brackets.h"
#include "trade/risk_file.h"

namespace ht::test_support {

// Version n of each file, shaped so that a torn write of one version could not pass for another:
// the lists grow and shrink with n.
inline RiskState risk_version(std::uint64_t n) {
  RiskState state;
  state.realized_loss_today_usd = static_cast<double>(n);
  state.loss_day_index = n;
  for (std::uint64_t i = 0; i < n % 50; ++i) state.recent_loss_ts_ms.push_back(n * 1000 + i);
  return state;
}

inline PendingMap pending_version(std::uint64_t n) {
  PendingMap brackets;
  for (std::uint64_t i = 0; i <= n % 7; ++i) {
    brackets[fmt::format("ht-{}-{}", n, i)] = {fmt::format("V{}", n), "BUY", 1.5,
                                               std::nullopt,          0.1,   0.001};
  }
  return brackets;
}

struct CrashRun {
  int kills = 0;
  std::uint64_t saves_finished = 0;  // save pairs the saver reported before it was killed
  int caught_mid_save = 0;           // kills after which the risk file held the unreported version
  std::string failure;               // empty when every file was complete after every kill
};

namespace detail {

[[noreturn]] inline void save_forever(const std::filesystem::path& dir, std::uint64_t from,
                                      int report) {
  const auto risk = dir / "risk_state.json";
  const auto pending = dir / "pending_brackets.json";
  const auto pending_temp = dir / "pending_brackets.tmp";
  for (std::uint64_t n = from;; ++n) {
    if (!save_risk_state(risk_version(n), risk).ok()) _exit(2);
    if (!replace_file(pending, pending_temp, pending_brackets_text(pending_version(n))).ok()) {
      _exit(3);
    }
    if (::write(report, "x", 1) != 1) _exit(4);
  }
}

inline std::uint64_t pending_version_of(const PendingMap& brackets) {
  if (brackets.empty()) return 0;
  return std::stoull(brackets.begin()->second.symbol.substr(1));
}

}  // namespace detail

inline CrashRun run_crash_saves(const std::filesystem::path& dir, int rounds, std::uint32_t seed) {
  CrashRun run;
  std::mt19937 random(seed);
  std::uint64_t on_disk = 0;
  for (int round = 0; round < rounds && run.failure.empty(); ++round) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return run.failure = "pipe failed", run;
    const pid_t child = ::fork();
    if (child < 0) return run.failure = "fork failed", run;
    if (child == 0) {
      ::close(pipe_fds[0]);
      detail::save_forever(dir, on_disk + 1, pipe_fds[1]);
    }
    ::close(pipe_fds[1]);
    // Let it finish one to three saves, then kill it at a random moment of the next ones.
    std::uint64_t reported = 0;
    const auto wanted = std::uniform_int_distribution<int>(1, 3)(random);
    char byte[64];
    while (reported < static_cast<std::uint64_t>(wanted)) {
      const ssize_t n = ::read(pipe_fds[0], byte, 1);
      if (n <= 0) break;
      ++reported;
    }
    const auto spin =
        std::chrono::microseconds(std::uniform_int_distribution<int>(0, 4000)(random));
    const auto until = std::chrono::steady_clock::now() + spin;
    while (std::chrono::steady_clock::now() < until) {
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    for (ssize_t n; (n = ::read(pipe_fds[0], byte, sizeof byte)) > 0;) {
      reported += static_cast<std::uint64_t>(n);
    }
    ::close(pipe_fds[0]);
    if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) {
      run.failure = fmt::format("round {}: the saver ended on its own (status {})", round, status);
      break;
    }
    ++run.kills;
    run.saves_finished += reported;
    const std::uint64_t finished = on_disk + reported;

    std::error_code error;
    const auto risk_text = read_file(dir / "risk_state.json", error);
    const auto risk = risk_text ? parse_risk_state(*risk_text) : Result<RiskState>(fail("unread"));
    if (!risk) {
      run.failure =
          fmt::format("round {}: risk_state.json is not complete: {}", round, risk.error());
      break;
    }
    const auto n = static_cast<std::uint64_t>(risk->realized_loss_today_usd);
    if (n < finished || n > finished + 1 || !(*risk == risk_version(n))) {
      run.failure = fmt::format("round {}: risk_state.json holds version {} after {} finished",
                                round, n, finished);
      break;
    }
    const auto pending_text = read_file(dir / "pending_brackets.json", error);
    const auto pending =
        pending_text ? parse_pending_brackets(*pending_text) : Result<PendingMap>(fail("unread"));
    if (!pending) {
      run.failure = fmt::format("round {}: pending_brackets.json is not complete: {}", round,
                                pending.error());
      break;
    }
    const std::uint64_t m = detail::pending_version_of(*pending);
    if (m < finished || m > n || !(*pending == pending_version(m))) {
      run.failure = fmt::format(
          "round {}: pending_brackets.json holds version {} after {} finished", round, m, finished);
      break;
    }
    if (n > finished) ++run.caught_mid_save;
    on_disk = n;
  }
  return run;
}

}  // namespace ht::test_support
