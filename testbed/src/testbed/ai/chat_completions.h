#pragma once

#include <atomic>
#include <boost/json/value.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "net/loopback_server.h"

namespace boost::asio {
class io_context;
}

namespace ht::testbed {

// A stand-in of an OpenAI-compatible chat-completions server, as a user's own model server
// offers one (POST {base}/chat/completions): it checks the bearer key and the request's shape and
// answers one of a few fixed scripts, or nothing at all.
class ChatCompletionsStandIn {
 public:
  enum class Answer {
    good,    // a script that compiles CERTIFIED, fenced as models write code
    broken,  // a script that does not compile
    silent,  // no answer until answer_held(): the caller's time-out decides
  };
  // A script the service's compile certifies, and one it refuses.
  static const char* const kGoodScript;
  static const char* const kBrokenScript;

  // `key`: the bearer key every request must carry; none when empty.
  ChatCompletionsStandIn(boost::asio::io_context& io, std::string key = {});
  ~ChatCompletionsStandIn();

  Status start();
  // The API's base, "http://127.0.0.1:<port>/v1".
  std::string base_url() const;
  void answer_with(Answer answer) { answer_ = answer; }
  // Answers every request held by `silent` with the good script.
  void answer_held();
  // The body of the last request it accepted.
  std::optional<boost::json::value> last_request() const;

 private:
  void serve(const net::ServerRequest& req, const net::Responder& responder);
  static net::ServerResponse completion(const std::string& model, const std::string& content);

  std::string key_;
  std::atomic<Answer> answer_{Answer::good};
  mutable std::mutex mutex_;
  std::optional<boost::json::value> last_;
  std::vector<std::pair<net::Responder, std::string>> held_;  // with the model named
  std::unique_ptr<net::LoopbackServer> server_;
};

}  // namespace ht::testbed
