#pragma once

// GCC 12 inlines the coroutine frames' own operator delete next to Asio's aligned allocation
// and then warns that the two do not match, though Asio pairs them itself. Sources that define
// Asio coroutines include this header; the setting holds for the rest of their translation unit.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
