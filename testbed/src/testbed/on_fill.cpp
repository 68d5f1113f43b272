#include "testbed/on_fill.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace ht::testbed {

void OnFill::add(std::int64_t order_id, std::function<void()> work) {
  std::lock_guard lock(mutex_);
  waiting_[order_id] = std::move(work);
}

void OnFill::add_after_trigger(std::int64_t conditional_id, std::function<void()> work) {
  std::lock_guard lock(mutex_);
  after_trigger_[conditional_id] = std::move(work);
}

void OnFill::on_events(const std::vector<Event>& events) {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard lock(mutex_);
    for (const auto& e : events) {
      const auto* o = std::get_if<OrderEvent>(&e);
      if (o == nullptr || o->exec != Exec::trade || o->order.status != OrderStatus::filled)
        continue;
      for (auto [waiting, key] : {std::pair{&waiting_, o->order.id},
                                  std::pair{&after_trigger_, o->order.conditional_id}}) {
        auto it = waiting->find(key);
        if (key == 0 || it == waiting->end()) continue;
        due.push_back(std::move(it->second));
        waiting->erase(it);
      }
    }
  }
  for (auto& work : due) boost::asio::post(io_, std::move(work));
}

}  // namespace ht::testbed
