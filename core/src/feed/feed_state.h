#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace ht {

// One running market feed: its subscribers, book, cluster aggregator and task.
struct FeedEntry;

// The market feeds by feed key. Commands take the mutex for one map operation at a time.
struct FeedState {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<FeedEntry>> feeds;
};

}  // namespace ht
