/*
 * Turns a source of list batches into the body of an HTTP answer, handed out piece by piece: the
 * opening text, one piece per batch, the closing text, then an empty optional as the end mark.
 */
#include "service/http/streamed_list.h"

#include <memory>
#include <optional>
#include <utility>

namespace ht::service {

net::ServerResponse streamed_list(std::string before, ListBatch next, std::string after) {
  struct Progress {
    std::string before;
    ListBatch next;
    std::string after;
    bool begun = false;
    bool first_item = true;
    bool ended = false;
  };
  auto progress =
      std::make_shared<Progress>(Progress{std::move(before), std::move(next), std::move(after)});
  net::ServerResponse answer{200, "application/json", {}, ""};
  answer.pieces = [progress]() -> Result<std::optional<std::string>> {
    auto& p = *progress;
    if (!p.begun) {
      p.begun = true;
      return std::optional(std::move(p.before));
    }
    if (p.ended) return std::optional<std::string>();
    auto items = p.next();
    if (!items) return fail(items.error());
    // An empty batch means the end, so `next` must not return one in mid-list.
    if (items->empty()) {
      p.ended = true;
      return std::optional(std::move(p.after));
    }
    std::string piece;
    for (auto& item : *items) {
      // `first_item` outlives the batch: batches [1,2] and [3] go out as "1,2" and ",3".
      if (!p.first_item) piece += ',';
      p.first_item = false;
      piece += item;
    }
    return std::optional(std::move(piece));
  };
  return answer;
}

}  // namespace ht::service
