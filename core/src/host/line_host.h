#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace ht {
class AppHandle;
namespace ipc {
class Catalogue;
}

// The headless host's protocol, one JSON object per line each way:
//   in:  {"id":<any>,"cmd":"<name>","args":{...}}
//   out: {"id":<id>,"ok":<value>} or {"id":<id>,"err":"<message>"}, and for every event
//        {"event":"<name>","payload":<value>}.
// A line that is not such a request is answered with its id, or null when it has none.
// Asynchronous commands answer from the runtime's threads, in any order; every output line is
// written whole.
class LineHost {
 public:
  using Writer = std::function<void(const std::string& line)>;

  // Connects the application's event bus to the output.
  LineHost(AppHandle& app, const ipc::Catalogue& catalogue, Writer write);

  void handle(std::string_view line);
  // Answers a line that was too long to be read (line_reader.h); its id is unknown.
  void refuse_too_long();

  // Waits until every call handled so far has been answered.
  void wait_until_answered();

 private:
  void write(const std::string& line);

  AppHandle& app_;
  const ipc::Catalogue& catalogue_;
  Writer write_;
  std::mutex mutex_;  // one output line at a time; guards pending_
  std::condition_variable idle_;
  std::size_t pending_ = 0;
};

}  // namespace ht
