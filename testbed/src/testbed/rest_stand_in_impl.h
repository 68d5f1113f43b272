#pragma once

#include <utility>
#include <vector>

#include "testbed/rest_stand_in.h"

// The members of RestStandIn, for the venue files that instantiate it with their complete State.
namespace ht::testbed {

template <class State>
RestStandIn<State>::RestStandIn(boost::asio::io_context& io, Clock& clock, Faults& faults,
                                std::optional<net::TlsIdentity> tls)
    : state_(std::make_shared<State>(io, clock, faults, std::move(tls))) {
  state_->market.on_events(
      [s = state_.get()](const std::vector<Event>& e) { s->on_fill.on_events(e); });
}

template <class State>
RestStandIn<State>::~RestStandIn() {
  stop();
}

template <class State>
Status RestStandIn<State>::start() {
  auto& s = *state_;
  return s.rest.start(s.io, s.tls, State::kScope, s.faults, s.gate(), s.routes());
}

template <class State>
void RestStandIn<State>::stop() {
  state_->rest.stop();
}

template <class State>
std::string RestStandIn<State>::origin() const {
  return state_->rest.origin();
}

template <class State>
Market& RestStandIn<State>::market() {
  return state_->market;
}

}  // namespace ht::testbed
