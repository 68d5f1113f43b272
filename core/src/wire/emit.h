#pragma once

#include <string_view>

#include "app/app_handle.h"
#include "wire/json_write.h"

namespace ht::wire {

// Emits an event of the core to every window, its payload written by the reply writer (records
// in field order, non-finite floats as null). Like every emitter of the core it ignores a failed
// emission: no log line, no retry.
template <class T>
void emit_all(AppHandle& app, std::string_view name, const T& payload) {
  (void)app.events().emit(name, json::to_json(payload));
}

}  // namespace ht::wire
