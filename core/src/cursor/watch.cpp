#include "cursor/watch.h"

#include <fmt/format.h>
#include <pthread.h>

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>
#include <chrono>
#include <system_error>
#include <thread>

namespace ht::cursor {
namespace {

constexpr auto kPeriod = std::chrono::milliseconds(16);

}  // namespace

std::string sample_json(int x, int y, const std::optional<std::string>& over) {
  const std::string over_text =
      over ? boost::json::serialize(boost::json::string(*over)) : std::string("null");
  return fmt::format(R"({{"over":{},"x":{},"y":{}}})", over_text, x, y);
}

void Poller::tick() {
  const auto p = desktop_.pointer();
  if (!p) return;
  const std::pair<int, int> at{p->x, p->y};
  if (last_ != at) {
    emit_(kMoveEvent, sample_json(p->x, p->y, label_at(desktop_, label_of_, p->x, p->y)));
    last_ = at;
  }
  if (p->left_down && !was_down_) {
    emit_(kClickEvent, sample_json(p->x, p->y, label_at(desktop_, label_of_, p->x, p->y)));
  }
  was_down_ = p->left_down;
}

Status start_watch(GlobalCursorState& state, const OpenDesktop& open, LabelOf label_of,
                   EmitEvent emit) {
  std::lock_guard lock(state.mutex);
  if (state.stop) return ok_status();
  auto desktop = open();
  if (!desktop) return fail(desktop.error());
  auto stop = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread([stop, desktop = std::shared_ptr<Desktop>(std::move(*desktop)),
                 label_of = std::move(label_of), emit = std::move(emit)] {
      pthread_setname_np(pthread_self(), kThreadName);
      Poller poller(*desktop, label_of, emit);
      // The flag guards no other data: relaxed reads suffice, and a stop is seen within a tick.
      while (!stop->load(std::memory_order_relaxed)) {
        poller.tick();
        std::this_thread::sleep_for(kPeriod);
      }
    }).detach();
  } catch (const std::system_error& e) {
    return fail(fmt::format("could not start the cursor watch: {}", e.what()));
  }
  state.stop = std::move(stop);
  return ok_status();
}

void stop_watch(GlobalCursorState& state) {
  std::shared_ptr<std::atomic<bool>> stop;
  {
    std::lock_guard lock(state.mutex);
    stop = std::move(state.stop);
    state.stop.reset();
  }
  if (stop) stop->store(true, std::memory_order_relaxed);
}

}  // namespace ht::cursor
