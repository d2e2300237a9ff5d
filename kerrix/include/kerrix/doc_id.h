// Document numbers inside one segment.
#pragma once

#include <cstdint>

namespace kerrix {

// 0 up to the segment's document count minus 1, in the order documents were added.
using DocId = uint32_t;

// What an exhausted doc-id cursor reports; no real document has this number.
inline constexpr DocId TERMINATED = 2'147'483'647;

}  // namespace kerrix
