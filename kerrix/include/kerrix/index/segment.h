// One segment of an index: a copy of the index with one segment meta. The unit handed to
// segment writers, readers and the merger; its files are opened through the index's managed
// directory.
//
//   Segment segment = index.new_segment();
//   WritePtr terms = segment.open_write(SegmentComponent::Terms);
//   ...
//   terms.terminate();
//   FileSlice body = segment.open_read(SegmentComponent::Terms);   // without the footer
//
// Thread safety: an immutable value, used from any thread.
#pragma once

#include "kerrix/directory/terminating_write.h"
#include "kerrix/index/index.h"
#include "kerrix/index/segment_meta.h"
#include "kerrix_common/file_slice.h"

namespace kerrix {

class Segment {
 public:
  Segment(Index index, SegmentMeta meta) : index_(std::move(index)), meta_(std::move(meta)) {}

  [[nodiscard]] const Index& index() const { return index_; }
  [[nodiscard]] const SegmentMeta& meta() const { return meta_; }
  [[nodiscard]] const SegmentId& id() const { return meta_.id(); }
  [[nodiscard]] const Schema& schema() const { return index_.schema(); }

  // The same segment with a new registered meta of `max_doc` documents. Only for a segment
  // with no documents and no deletes (otherwise the process stops).
  [[nodiscard]] Segment with_max_doc(uint32_t max_doc) &&;
  // The file's body without its footer. Throws KerrixError OpenReadError.
  [[nodiscard]] kerrix_common::FileSlice open_read(SegmentComponent component) const;
  // Creates the file (recorded as managed; its footer is appended on termination). Throws
  // KerrixError OpenWriteError (FileAlreadyExists for an existing file).
  [[nodiscard]] WritePtr open_write(SegmentComponent component) const;

 private:
  Index index_;
  SegmentMeta meta_;
};

}  // namespace kerrix
