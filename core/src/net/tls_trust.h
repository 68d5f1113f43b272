#pragma once

#include <cstddef>

namespace ht::net {

// How many times this process has read the system's trusted authorities (the CA bundle): 1 once
// the first TLS client exists, and it stays 1 however many clients, contexts and connections
// follow (see client_tls).
std::size_t trust_store_loads();

}  // namespace ht::net
