#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "ipc/command.h"

namespace ht::ipc {

// The commands the dispatcher routes: all 53 rows of the catalogue, each with its runner once its
// body is attached. The application attaches every row's body (ipc/mod.cpp); a catalogue of a
// test holds the few it attaches, and a row without one is not found.
class Catalogue {
 public:
  Catalogue();
  // Rows are looked up through pointers into this object.
  Catalogue(const Catalogue&) = delete;
  Catalogue& operator=(const Catalogue&) = delete;

  // Attaches a body that runs to completion where it is called (on the delivering thread for a
  // synchronous command, on a runtime thread for an asynchronous one). The body's parameters are
  // the row's in order: AppHandle& for app, S& for a state, the decoded value for an argument.
  template <class... P, class Body>
  void attach(const Command<P...>& command, Body body) {
    attach_runner(command.name, plain_runner(command, std::move(body)));
  }
  void attach_runner(std::string_view name, std::function<void(Call&)> run);

  // Exact, case-sensitive lookup; null when no command has the name or its body is not attached.
  // Allocates nothing.
  const Entry* find(std::string_view name) const;

  // The rows in the catalogue's order.
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
  std::vector<const Entry*> by_name_;  // ordered by name length, then by name
};

// Runs one call: a synchronous command on this thread, answered before returning; an
// asynchronous one as a detached task of the call's runtime. False when no command has the name:
// the host then answers "Command {name} not found".
bool dispatch(const Catalogue& catalogue, Call call);

// The application's commands with every body built so far (ipc/mod.cpp).
const Catalogue& application_commands();

}  // namespace ht::ipc
