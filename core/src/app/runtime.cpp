#include "app/runtime.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace ht {

using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

struct Runtime::Impl {
  boost::asio::io_context context;
  std::optional<WorkGuard> work;
  // One context per market thread, each kept running while it has no feed; dropped before the
  // pool's context.
  std::deque<boost::asio::io_context> markets;
  std::vector<WorkGuard> market_work;
  std::atomic<std::size_t> next_market{0};
  std::vector<std::thread> threads;  // the pool's, then the market feeds'
  std::mutex mutex;  // guards shutting down against a second caller, and the release steps
  bool stopped = false;
  std::vector<std::function<void()>> releases;
  std::mutex http_mutex;
  std::optional<net::HttpClient> http;  // dropped before the context, its sockets with it
  bool http_closed = false;

  explicit Impl(unsigned n) : context(static_cast<int>(n)), work(context.get_executor()) {}
};

Runtime::Runtime(unsigned threads, unsigned markets)
    : impl_(std::make_unique<Impl>(threads == 0 ? 1 : threads)) {
  const unsigned n = threads == 0 ? 1 : threads;
  impl_->threads.reserve(n);
  for (unsigned i = 0; i < n; ++i) {
    impl_->threads.emplace_back([context = &impl_->context] { context->run(); });
  }
  for (unsigned i = 0; i < std::max(markets, 1u); ++i) {
    auto& market = impl_->markets.emplace_back(1);
    impl_->market_work.emplace_back(market.get_executor());
    // Named, so that a profile or a stack dump tells them from the pool's threads.
    impl_->threads.emplace_back([&market] {
      pthread_setname_np(pthread_self(), "ht-market");
      market.run();
    });
  }
}

Runtime::~Runtime() { shutdown(); }

boost::asio::io_context& Runtime::context() { return impl_->context; }

boost::asio::io_context& Runtime::market_context() {
  return impl_->markets[impl_->next_market++ % impl_->markets.size()];
}

Result<net::HttpClient> Runtime::http() {
  std::lock_guard lock(impl_->http_mutex);
  if (impl_->http_closed) return fail("network: the terminal is shutting down");
  if (!impl_->http) {
    net::HttpClientOptions options;
    options.connect_timeout = std::chrono::seconds(6);
    options.total_timeout = std::chrono::seconds(10);
    auto made = net::HttpClient::make(impl_->context, std::move(options));
    if (!made) return fail(made.error());
    impl_->http = std::move(*made);
  }
  return *impl_->http;
}

void Runtime::spawn(std::function<void()> job) {
  boost::asio::post(impl_->context, std::move(job));
}

void Runtime::shutdown() {
  std::lock_guard lock(impl_->mutex);
  if (impl_->stopped) return;
  impl_->stopped = true;
  impl_->work.reset();
  impl_->market_work.clear();
  impl_->context.stop();
  for (auto& market : impl_->markets) market.stop();
  for (auto& thread : impl_->threads) {
    if (thread.joinable()) thread.join();
  }
  for (auto& release : impl_->releases) release();
  impl_->releases.clear();
  std::optional<net::HttpClient> dropped;  // its pooled sockets close outside the lock
  {
    std::lock_guard http_lock(impl_->http_mutex);
    dropped.swap(impl_->http);
    impl_->http_closed = true;
  }
}

void Runtime::at_shutdown(std::function<void()> release) {
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->stopped) {
      impl_->releases.push_back(std::move(release));
      return;
    }
  }
  release();
}

unsigned default_runtime_threads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores < 2 ? 2 : cores;
}

unsigned default_market_threads() { return std::thread::hardware_concurrency() >= 4 ? 2 : 1; }

}  // namespace ht
