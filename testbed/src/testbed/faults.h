#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ht::testbed {

// One scripted misbehaviour of a stand-in's REST side, matched by server, method and path.
struct Fault {
  enum class Action {
    delay,    // answer after `delay`
    hold,     // keep the request until released (never released: dropped)
    close,    // close the connection without an answer
    reset,    // abort the connection with a TCP reset
    respond,  // answer with `status`, `content_type` and `body` instead
  };
  std::string scope;   // endpoint name such as "binance.futures.rest"; empty matches any
  std::string method;  // empty matches any
  std::string path;    // empty matches any
  Action action = Action::respond;
  // Handle the request before acting, so its effect stands: an order accepted and then a time-out,
  // a reset or a 5xx. Otherwise the request is handled only when (and if) it is answered.
  bool commit = false;
  std::chrono::milliseconds delay{0};
  int status = 503;
  std::string content_type = "application/json";
  std::string body;
  int times = 1;  // requests it applies to; 0 until cleared
  // Matching requests let through untouched before it applies: the second of two sends refused,
  // the first answered as the stand-in answers it.
  int after = 0;
};

// The faults waiting to be applied, and the requests they hold. Safe from any thread.
class Faults {
 public:
  void add(Fault fault);
  void clear();  // held requests stay held

  // The fault for this request, counting one use of it.
  std::optional<Fault> take(std::string_view scope, std::string_view method, std::string_view path);

  // Parks a held request; `release` answers it.
  void park(std::string scope, std::string path, std::function<void()> release);
  // Answers the held requests of that server and path (empty: all); returns how many.
  int release(std::string_view scope = {}, std::string_view path = {});
  int held(std::string_view scope = {}, std::string_view path = {}) const;

 private:
  struct Parked {
    std::string scope;
    std::string path;
    std::function<void()> release;
  };
  mutable std::mutex mutex_;
  std::vector<Fault> faults_;
  std::vector<Parked> parked_;
};

}  // namespace ht::testbed
