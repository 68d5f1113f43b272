#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ht::cursor {

// The label of the click-through frame that follows a placement drag: it never counts as the
// window under the pointer, the window beneath it does.
inline constexpr char kPlacementGhostLabel[] = "placement-ghost";

// The pointer on the whole desktop: physical pixels, virtual-desktop coordinates.
struct PointerSample {
  int x = 0;
  int y = 0;
  bool left_down = false;
};

// A child of the desktop's root window, in root coordinates.
struct TopLevel {
  std::uint64_t id = 0;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool viewable = false;
};

// What the watch and the window lookup read of the desktop. One reader belongs to one thread.
class Desktop {
 public:
  virtual ~Desktop() = default;
  // None when the pointer cannot be read.
  virtual std::optional<PointerSample> pointer() = 0;
  // The root's children, topmost first; none when the tree cannot be read.
  virtual std::optional<std::vector<TopLevel>> top_levels() = 0;
  // The windows inside a top-level one (a window manager's frame holds the program's window),
  // nearest first.
  virtual std::vector<std::uint64_t> descendants(std::uint64_t id) = 0;
};

// The program's label of a native window id, none for a window that is not one of ours.
using LabelOf = std::function<std::optional<std::string>(std::uint64_t)>;

// The label of the program window topmost at a point: the first viewable top-level window that
// holds the point, or one of ours inside it (its frame); the placement ghost is looked through.
// None over the desktop, another program, or when the tree cannot be read.
std::optional<std::string> label_at(Desktop& desktop, const LabelOf& label_of, int x, int y);

}  // namespace ht::cursor
