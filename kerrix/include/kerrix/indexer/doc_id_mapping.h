// The document order of a new segment of a sorted index: a permutation of its arrival ids.
//
//   DocIdMapping mapping = DocIdMapping::from_new_id_to_old_id({1, 2, 0});
//   mapping.new_to_old();           // 1 2 0: the arrival id of each new id
//   mapping.get_new_doc_id(0);      // 2
//
// A plain value.
#pragma once

#include <span>
#include <vector>

#include "kerrix/doc_id.h"

namespace kerrix {

class DocIdMapping {
 public:
  // Builds the inverse list: as long as the largest entry + 1.
  [[nodiscard]] static DocIdMapping from_new_id_to_old_id(std::vector<DocId> new_to_old);

  [[nodiscard]] std::span<const DocId> new_to_old() const { return new_to_old_; }
  [[nodiscard]] std::span<const DocId> old_to_new() const { return old_to_new_; }
  [[nodiscard]] DocId get_new_doc_id(DocId old_doc) const { return old_to_new_.at(old_doc); }
  [[nodiscard]] size_t num_docs() const { return new_to_old_.size(); }

 private:
  DocIdMapping(std::vector<DocId> new_to_old, std::vector<DocId> old_to_new)
      : new_to_old_(std::move(new_to_old)), old_to_new_(std::move(old_to_new)) {}

  std::vector<DocId> new_to_old_;
  std::vector<DocId> old_to_new_;
};

}  // namespace kerrix
