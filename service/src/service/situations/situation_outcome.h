#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ht::service {

// A shared idea's plan as the tracker reads it: the side, the entry, the stop (if any) and the
// targets in the order the author gave them.
struct SituationPlan {
  bool is_long = true;
  double entry = 0;
  std::optional<double> sl;
  std::vector<double> tps;
  std::int64_t posted_ms = 0;
};

// Where tracking stands: `entered_ms` once a bar traded through the entry, the targets reached so
// far, the close (result "TP1"…, "STOP", "NO_ENTRY" or "TIME" and the reason "TP", "STOP",
// "NO_ENTRY" or "TIME"), the last bar looked at and the latest close seen.
struct SituationProgress {
  std::optional<std::int64_t> entered_ms;
  int tps_hit = 0;
  bool closed = false;
  std::optional<std::int64_t> closed_ms;
  std::string result;
  std::string close_reason;
  std::optional<double> realized_r;
  std::optional<double> pnl_pct;
  std::int64_t last_bar_ms = 0;
  std::optional<double> current;
};

struct OutcomeBar {
  std::int64_t open_ms = 0;
  double high = 0;
  double low = 0;
  double close = 0;
};

inline constexpr std::int64_t kOutcomeBarMs = 60'000;
// An idea whose entry has not traded this long after posting closes as "NO_ENTRY".
inline constexpr std::int64_t kEntryWindowMs = 72LL * 60 * 60 * 1000;
// An entered idea that reached neither its stop nor its last target in this time closes at the
// bar's close ("TIME"), so that an idea without levels does not stay open for ever.
inline constexpr std::int64_t kLongestOpenMs = 14LL * 24 * 60 * 60 * 1000;

// Moves the progress over closed one-minute bars newer than `last_bar_ms`, oldest first. The
// position is split evenly over the targets; a bar that reaches both the stop and a target counts
// the stop first (the bars do not tell which came first, and a loss must not pass for a win), and
// the bar that trades the entry checks only the stop. A stop after some targets closes the rest
// of the position there; the result then names the last target reached.
SituationProgress advance_outcome(const SituationPlan& plan, SituationProgress progress,
                                  const std::vector<OutcomeBar>& bars);

// The first minute after posting whose bar the tracker reads.
std::int64_t first_tracked_bar(std::int64_t posted_ms);

}  // namespace ht::service
