#include "testbed/router.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

namespace ht::testbed {

Router::Router(boost::asio::io_context& io, std::string scope, Faults& faults, Gate gate,
               std::vector<Route> routes)
    : io_(io),
      scope_(std::move(scope)),
      faults_(faults),
      gate_(std::move(gate)),
      routes_(std::move(routes)) {}

Router::~Router() {
  std::unique_lock lock(lifeline_->mutex);
  lifeline_->alive = false;
}

Answer Router::answer(const net::ServerRequest& request) const {
  const Route* route = nullptr;
  for (const auto& r : routes_) {
    if (r.path == request.path && r.method == request.method) {
      route = &r;
      break;
    }
  }
  if (route == nullptr) return gate_.not_found(request);
  auto parsed = gate_.parse(request);
  if (auto* refusal = std::get_if<Answer>(&parsed)) return std::move(*refusal);
  const auto& params = std::get<Params>(parsed);
  Call call{request, params, {}};
  if (auto refusal = gate_.admit(route->access, request, params, call.account)) {
    return std::move(*refusal);
  }
  return route->handle(call);
}

void Router::operator()(net::ServerRequest request, net::Responder reply) const {
  auto fault = faults_.take(scope_, request.method, request.path);
  if (!fault) {
    reply.send(answer(request));
    return;
  }
  // With `commit` the request takes effect now, whatever happens to its answer.
  std::optional<Answer> committed;
  if (fault->commit) committed = answer(request);
  const std::string path = request.path;
  auto answer_later = [this, life = lifeline_, request = std::move(request),
                       committed = std::move(committed), reply]() mutable {
    std::shared_lock lock(life->mutex);
    if (!life->alive) return;
    reply.send(committed ? std::move(*committed) : answer(request));
  };
  using Action = Fault::Action;
  switch (fault->action) {
    case Action::delay: {
      auto timer = std::make_shared<boost::asio::steady_timer>(io_, fault->delay);
      timer->async_wait([timer, answer_later = std::move(answer_later)](
                            boost::system::error_code) mutable { answer_later(); });
      return;
    }
    case Action::hold:
      faults_.park(scope_, path, std::move(answer_later));
      return;
    case Action::close:
      reply.close();
      return;
    case Action::reset:
      reply.reset();
      return;
    case Action::respond:
      reply.send({fault->status, fault->content_type, {}, fault->body});
      return;
  }
}

}  // namespace ht::testbed
