/*
 * Builds both directions of a document renumbering from a new-to-old list; {2, 0} gives the
 * inverse {1, 0, 0}, where old id 1, absent from the list, keeps the filler 0.
 */
#include "kerrix/indexer/doc_id_mapping.h"

#include <algorithm>

namespace kerrix {

DocIdMapping DocIdMapping::from_new_id_to_old_id(std::vector<DocId> new_to_old) {
  std::vector<DocId> old_to_new;
  if (!new_to_old.empty()) old_to_new.assign(size_t{*std::ranges::max_element(new_to_old)} + 1, 0);
  for (size_t new_doc = 0; new_doc < new_to_old.size(); ++new_doc) {
    old_to_new[new_to_old[new_doc]] = static_cast<DocId>(new_doc);
  }
  return DocIdMapping(std::move(new_to_old), std::move(old_to_new));
}

}  // namespace kerrix
