#include "cursor/desktop.h"

namespace ht::cursor {

std::optional<std::string> label_at(Desktop& desktop, const LabelOf& label_of, int x, int y) {
  const auto windows = desktop.top_levels();
  if (!windows) return std::nullopt;
  for (const TopLevel& w : *windows) {
    // A point on the right or bottom edge lies outside, as X11 counts a window's pixels.
    const bool holds =
        w.viewable && x >= w.x && y >= w.y && x < w.x + w.width && y < w.y + w.height;
    if (!holds) continue;
    auto label = label_of(w.id);
    if (!label) {
      for (std::uint64_t inner : desktop.descendants(w.id)) {
        if ((label = label_of(inner))) break;
      }
    }
    if (label && *label == kPlacementGhostLabel) continue;
    return label;
  }
  return std::nullopt;
}

}  // namespace ht::cursor
