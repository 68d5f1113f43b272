#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "net/loopback_server.h"

namespace ht::service {

// A batch of a list ends at the first row that takes it past this many bytes: reading from where
// the last batch ended, one short query at a time, holds no read of the database open while a
// slow reader takes its time, and keeps one batch in memory.
constexpr std::size_t kListBatchBytes = 64 * 1024;

// The list's next items, each serialised JSON, from where the last batch ended; none once the
// list is whole.
using ListBatch = std::function<Result<std::vector<std::string>>()>;

// A 200 JSON answer holding one list of any length: `before` (through the list's "["), the items
// batch by batch, comma-separated, then `after`. It goes out in pieces, so the list is never
// built whole; a batch that fails cuts the answer short of its end.
net::ServerResponse streamed_list(std::string before, ListBatch next, std::string after);

}  // namespace ht::service
