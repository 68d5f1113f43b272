#include "cursor/x11_desktop.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <deque>
#include <mutex>

namespace ht::cursor {
namespace {

// A window may vanish between listing it and asking for its attributes. Xlib's default handler
// ends the process on such an error; this one lets the call report failure instead.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// Frames of window managers nest the program's window one or two levels down.
constexpr int kFrameDepth = 3;

class X11Desktop final : public Desktop {
 public:
  explicit X11Desktop(Display* display) : display_(display), root_(DefaultRootWindow(display)) {}
  ~X11Desktop() override { XCloseDisplay(display_); }

  std::optional<PointerSample> pointer() override {
    Window root = 0;
    Window child = 0;
    int root_x = 0;
    int root_y = 0;
    int win_x = 0;
    int win_y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display_, root_, &root, &child, &root_x, &root_y, &win_x, &win_y, &mask)) {
      return std::nullopt;  // the pointer is on another screen of this display
    }
    return PointerSample{root_x, root_y, (mask & Button1Mask) != 0};
  }

  std::optional<std::vector<TopLevel>> top_levels() override {
    auto children = query_children(root_);
    if (!children) return std::nullopt;
    std::vector<TopLevel> out;
    out.reserve(children->size());
    // XQueryTree lists the children bottom-most first.
    for (auto it = children->rbegin(); it != children->rend(); ++it) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(display_, *it, &a)) continue;
      out.push_back(TopLevel{*it, a.x, a.y, a.width + 2 * a.border_width,
                             a.height + 2 * a.border_width, a.map_state == IsViewable});
    }
    return out;
  }

  std::vector<std::uint64_t> descendants(std::uint64_t id) override {
    std::vector<std::uint64_t> out;
    std::deque<std::pair<Window, int>> queue{{static_cast<Window>(id), 0}};
    while (!queue.empty()) {
      auto [w, depth] = queue.front();
      queue.pop_front();
      if (depth == kFrameDepth) continue;
      const auto children = query_children(w);
      if (!children) continue;
      for (auto it = children->rbegin(); it != children->rend(); ++it) {
        out.push_back(*it);
        queue.emplace_back(*it, depth + 1);
      }
    }
    return out;
  }

 private:
  std::optional<std::vector<Window>> query_children(Window w) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, w, &root, &parent, &children, &count)) return std::nullopt;
    std::vector<Window> out(children, children + count);
    if (children != nullptr) XFree(children);
    return out;
  }

  Display* display_;
  Window root_;
};

}  // namespace

Result<std::unique_ptr<Desktop>> open_x11_desktop() {
  static std::once_flag handler_set;
  std::call_once(handler_set, [] { XSetErrorHandler(ignore_x_error); });
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return fail(std::string(kNeedsX11));
  return std::unique_ptr<Desktop>(std::make_unique<X11Desktop>(display));
}

}  // namespace ht::cursor
