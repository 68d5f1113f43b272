#pragma once

#include <functional>
#include <memory>

#include "base/result.h"
#include "net/http_client.h"

namespace boost::asio {
class io_context;
}

namespace ht {

// The market threads for this machine: two where it has four cores or more, else one, so that
// the feeds leave the windows a core of their own.
unsigned default_market_threads();

// The one multi-threaded asynchronous runtime of the core: asynchronous commands and every
// long-running task (feeds, account stream, signal server, sign-in listener) run on its pool.
// Owned by the application; shut down before the windows and the managed states go away.
class Runtime {
 public:
  // A pool of `threads` threads (at least one) running one io_context, and `markets` market
  // feeds' threads (at least one), each running a context of its own.
  explicit Runtime(unsigned threads, unsigned markets = default_market_threads());
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The context that tasks are spawned on (co_spawn, timers, sockets).
  boost::asio::io_context& context();

  // A market feeds' context, each run by one thread of its own: a feed's frames, its 50 ms tick
  // and its events stay on that thread, where the pool's threads would hand each step to another
  // and wake it first (at 20 feeds that doubled the time from a frame to its event). Each call
  // gives the next context in turn, so that a burst on many coins at once is worked through on
  // as many cores as there are market threads. The contexts go before the pool's, one by one: a
  // task on one of them must hold nothing whose sockets or strands are on another.
  boost::asio::io_context& market_context();

  // The HTTP client that the candle calls and the session calls share: one connection pool, one
  // bound on requests under way to each origin, the process's one TLS context. Made on first
  // use (6 s to connect, 10 s for an exchange unless the request sets its own), its pooled
  // connections closed by shutdown(). Trading keeps a client of its own, so that an order never
  // waits behind a burst of candle requests to the same exchange.
  Result<net::HttpClient> http();

  // Runs a job on the pool without waiting for it.
  void spawn(std::function<void()> job);

  // Stops the pool and joins its threads; tasks still pending are dropped. Then runs the release
  // steps, while the context still exists. Idempotent; called from the thread that owns the
  // application, never from a task.
  void shutdown();

  // A step run by shutdown() once no task runs any more: for a state that outlives the runtime
  // but holds sockets of its context, which must close before the context goes. Runs at once
  // when the runtime has stopped already.
  void at_shutdown(std::function<void()> release);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The pool size for this machine: one thread per core, at least two.
unsigned default_runtime_threads();

}  // namespace ht
