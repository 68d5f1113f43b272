#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "testbed/matching.h"

namespace boost::asio {
class io_context;
}

namespace ht::testbed {

// Work waiting for a resting order to fill, such as the protection its entry asked for. The
// model's listener may not call back into the model, so the work runs on the runtime just after
// the change that filled the order.
class OnFill {
 public:
  explicit OnFill(boost::asio::io_context& io) : io_(io) {}

  void add(std::int64_t order_id, std::function<void()> work);
  // Work for the order a conditional order places when it triggers, once that order fills.
  void add_after_trigger(std::int64_t conditional_id, std::function<void()> work);
  // For the model's listener.
  void on_events(const std::vector<Event>& events);

 private:
  boost::asio::io_context& io_;
  std::mutex mutex_;
  std::map<std::int64_t, std::function<void()>> waiting_;
  std::map<std::int64_t, std::function<void()>> after_trigger_;  // by conditional id
};

}  // namespace ht::testbed
