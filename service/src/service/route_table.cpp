/*
 * Tests a request against one route, path first and then method.
 */
#include "service/route_table.h"

namespace ht::service {

bool route_takes(const Route& route, std::string_view method, std::string_view path) {
  if (route.claims ? !route.claims(path) : path != route.pattern) return false;
  if (route.methods == "*") return method != "OPTIONS";
  std::string_view rest = route.methods;
  while (!rest.empty()) {
    const auto space = rest.find(' ');
    // Whole words are compared: for "GET PUT", PUT fails on the first word and matches the second.
    if (rest.substr(0, space) == method) return true;
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  return false;
}

}  // namespace ht::service
