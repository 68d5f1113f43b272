#include "app/event_bus.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "app/unicode_alnum.h"

namespace ht {
namespace {

// The next code point of UTF-8 text, or none when the bytes are not valid UTF-8.
bool next_code_point(std::string_view text, std::size_t& i, char32_t& cp) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t n = 1;
  if (lead < 0x80) {
    cp = lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    cp = lead & 0x07;
  } else {
    return false;
  }
  if (i + n > text.size()) return false;
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (b & 0x3F);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return false;
  }
  i += n;
  return true;
}

}  // namespace

Status check_event_name(std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    char32_t cp = 0;
    const bool valid = next_code_point(name, i, cp);
    if (!valid || !(is_unicode_alnum(cp) || cp == '-' || cp == '/' || cp == ':' || cp == '_')) {
      return fail("only alphanumeric, '-', '/', ':', '_' permitted for event names: " +
                  std::string(name));
    }
  }
  return ok_status();
}

void EventBus::set_window_sink(WindowSink sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

Status EventBus::emit(std::string_view name, const std::string& payload_json) {
  if (auto checked = check_event_name(name); !checked) return checked;
  WindowSink sink;
  std::vector<Handler> handlers;
  {
    std::lock_guard lock(mutex_);
    sink = sink_;
    for (const auto& [id, entry] : listeners_) {
      if (entry.first == name) handlers.push_back(entry.second);
    }
  }
  const std::string event(name);
  if (sink) sink(event, payload_json);
  for (const auto& handler : handlers) handler(payload_json);
  return ok_status();
}

std::uint64_t EventBus::listen(std::string name, Handler handler) {
  std::lock_guard lock(mutex_);
  const auto id = next_id_++;
  listeners_.emplace(id, std::make_pair(std::move(name), std::move(handler)));
  return id;
}

void EventBus::unlisten(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

}  // namespace ht
