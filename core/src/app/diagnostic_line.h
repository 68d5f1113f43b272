#pragma once

#include <cstdio>
#include <string>

namespace ht {

// One of the core's own diagnostic lines, straight to standard error with its tag (base/log.h
// keeps only the libraries' errors and warnings); the line end is added here.
inline void diagnostic_line(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

}  // namespace ht
