/*
 * Gives default versions of the seeking, batching and counting operations, built on doc and
 * advance alone; they start at the current doc and use up what they pass.
 */
#include "kerrix/query/doc_set.h"

namespace kerrix {

DocId DocSet::seek(DocId target) {
  DocId current = doc();
  while (current < target) current = advance();
  return current;
}

size_t DocSet::fill_buffer(std::span<DocId, DOC_BUFFER_LEN> buffer) {
  if (doc() == TERMINATED) return 0;
  for (size_t i = 0; i < DOC_BUFFER_LEN; ++i) {
    buffer[i] = doc();
    // Advancing before returning leaves the set on the first doc not yet written, where the next
    // call continues.
    if (advance() == TERMINATED) return i + 1;
  }
  return DOC_BUFFER_LEN;
}

uint32_t DocSet::count(const AliveBitSet& alive) {
  uint32_t count = 0;
  for (DocId current = doc(); current != TERMINATED; current = advance()) {
    count += alive.is_alive(current);
  }
  return count;
}

uint32_t DocSet::count_including_deleted() {
  uint32_t count = 0;
  for (DocId current = doc(); current != TERMINATED; current = advance()) ++count;
  return count;
}

}  // namespace kerrix
