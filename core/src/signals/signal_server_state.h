#pragma once

#include <memory>
#include <mutex>

namespace ht {

// The webhook listener.
class SignalServer;

// The listener started last, running or stopped; empty until the first start. A stopped one is
// kept so that the next start binds only once it has closed: the same port is then free.
struct SignalServerState {
  std::mutex mutex;
  std::shared_ptr<SignalServer> latest;
};

}  // namespace ht
