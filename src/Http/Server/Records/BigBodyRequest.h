#pragma once

#include <cstdint>
#include <memory>

#include "Http/Server/Records/RequestRecord.h"

namespace Vesk::Net {

// A request of a big-body server while its body is read: the record the host gets for each
// callback, and the buffer the body (or the current piece of it) is read into, one piece and a
// zero byte at most.
struct BigBodyRequest {
    RecordBlocks blocks;
    HttpServerRecv record;
    std::uint32_t declared = 0;
    std::uint32_t received = 0;
    // Larger than one piece: handed over piece by piece.
    bool streaming = false;
    std::unique_ptr<char[]> buffer;
};

}  // namespace Vesk::Net
