// The index writer's sequence of operation stamps, shared with its segment updater: every
// added document, delete and commit, and every look for merges, takes the next stamp.
//
//   OpstampCounter opstamps(meta.opstamp);
//   Opstamp stamp = opstamps.next();   // meta.opstamp, then one more each call
//
// Thread safety: copies share one atomic counter.
#pragma once

#include <atomic>
#include <memory>

#include "kerrix/index/segment_id.h"

namespace kerrix {

class OpstampCounter {
 public:
  explicit OpstampCounter(Opstamp first) : next_(std::make_shared<std::atomic<Opstamp>>(first)) {}

  // The current value; the counter moves one on.
  Opstamp next() const { return next_->fetch_add(1); }
  [[nodiscard]] Opstamp peek() const { return next_->load(); }

 private:
  std::shared_ptr<std::atomic<Opstamp>> next_;
};

}  // namespace kerrix
