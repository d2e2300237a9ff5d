// The operations an index writer hands to its indexing workers.
#pragma once

#include "kerrix/index/segment_id.h"
#include "kerrix/schema/value.h"

namespace kerrix {

// One document to add, with the opstamp it was given.
struct AddOperation {
  Opstamp opstamp = 0;
  OwnedDocument document;
};

}  // namespace kerrix
