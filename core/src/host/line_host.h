#pragma once

#include <string>
#include <string_view>

namespace ht {

// The headless host's protocol: one JSON request per line,
// {"id":<any>,"cmd":"<name>","args":{...}}, answered by one line {"id":<id>,"ok":<value>} or
// {"id":<id>,"err":"<message>"}. A line that is not such a request is answered with id null.
std::string answer_request_line(std::string_view line);

}  // namespace ht
