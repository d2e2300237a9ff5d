/*
 * Opens a segment's component files for reading or writing by taking the file name from its meta
 * and the file from the index's directory, with errors passed through convert_errors().
 */
#include "kerrix/index/segment.h"

#include "kerrix/kerrix_error.h"

namespace kerrix {

Segment Segment::with_max_doc(uint32_t max_doc) && {
  return Segment(std::move(index_), meta_.with_max_doc(max_doc));
}

kerrix_common::FileSlice Segment::open_read(SegmentComponent component) const {
  return convert_errors([&] { return index_.directory().open_read(meta_.relative_path(component)); });
}

WritePtr Segment::open_write(SegmentComponent component) const {
  return convert_errors([&] { return index_.directory().open_write(meta_.relative_path(component)); });
}

}  // namespace kerrix
