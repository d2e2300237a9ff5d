// The kinds of file one segment may have and their names: the segment id's 32 digits
// followed by the component's suffix (docs/kerrix_index_files.md).
//
//   segment_file_name(id, SegmentComponent::Terms);        // "<32 hex>.term"
//   segment_file_name(id, SegmentComponent::Delete, 57);   // "<32 hex>.57.del"
#pragma once

#include <array>
#include <filesystem>
#include <string>

#include "kerrix/index/segment_id.h"

namespace kerrix {

enum class SegmentComponent : uint8_t {
  Postings,    // ".idx"
  Positions,   // ".pos"
  FastFields,  // ".fast"
  FieldNorms,  // ".fieldnorm"
  Terms,       // ".term"
  Store,       // ".store"
  TempStore,   // ".store.temp": the store of a new sorted segment before its documents are reordered
  Delete,      // "." + delete opstamp + ".del": the alive-document bit set
};

// Every component, in the order above.
inline constexpr std::array<SegmentComponent, 8> kAllSegmentComponents{
    SegmentComponent::Postings, SegmentComponent::Positions, SegmentComponent::FastFields, SegmentComponent::FieldNorms,
    SegmentComponent::Terms,    SegmentComponent::Store,     SegmentComponent::TempStore,  SegmentComponent::Delete};

// The suffix of the component's file; `delete_opstamp` (0 for a segment without deletes)
// is used by Delete only.
[[nodiscard]] std::string component_suffix(SegmentComponent component, Opstamp delete_opstamp = 0);
[[nodiscard]] std::filesystem::path segment_file_name(const SegmentId& id, SegmentComponent component,
                                                      Opstamp delete_opstamp = 0);

}  // namespace kerrix
