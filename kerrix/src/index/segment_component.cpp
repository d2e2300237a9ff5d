/*
 * Builds the name of a segment file from the id's hex digits and a suffix for the component.
 */
#include "kerrix/index/segment_component.h"

namespace kerrix {

std::string component_suffix(SegmentComponent component, Opstamp delete_opstamp) {
  switch (component) {
    case SegmentComponent::Postings: return ".idx";
    case SegmentComponent::Positions: return ".pos";
    case SegmentComponent::FastFields: return ".fast";
    case SegmentComponent::FieldNorms: return ".fieldnorm";
    case SegmentComponent::Terms: return ".term";
    case SegmentComponent::Store: return ".store";
    case SegmentComponent::TempStore: return ".store.temp";
    // Only deletes carry the opstamp, so deletes with another opstamp get a file of their own
    // beside the old one: 42 gives .42.del.
    case SegmentComponent::Delete: return "." + std::to_string(delete_opstamp) + ".del";
  }
  return {};
}

std::filesystem::path segment_file_name(const SegmentId& id, SegmentComponent component, Opstamp delete_opstamp) {
  return id.uuid_string() + component_suffix(component, delete_opstamp);
}

}  // namespace kerrix
