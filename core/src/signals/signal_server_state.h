#pragma once

#include <memory>
#include <mutex>

namespace ht {

// The running webhook listener.
class SignalServer;

// Holds the signal server while one listens; empty otherwise.
struct SignalServerState {
  std::mutex mutex;
  std::shared_ptr<SignalServer> running;
};

}  // namespace ht
