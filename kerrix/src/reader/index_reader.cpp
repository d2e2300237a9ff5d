/*
 * Keeps a current Searcher and replaces it on reload or, under the OnCommit policy, when the
 * directory's watch fires. Both paths build a searcher first and then install it, so readers keep
 * the old one while the new one is opened and warmed.
 */
#include "kerrix/reader/index_reader.h"

#include "kerrix/directory/directory_lock.h"
#include "kerrix/index/segment.h"
#include "logging/log.h"

namespace kerrix {
namespace {
constexpr std::string_view kReaderTarget = "kerrix::reader";
}  // namespace

std::shared_ptr<const Searcher> IndexReader::State::build_searcher() {
  std::vector<SegmentReader> readers;
  uint64_t generation_id = 0;
  {
    // Held while the segments are listed and opened, so both steps see the same state of the
    // index.
    const DirectoryLock meta_lock = convert_errors([&] { return index.directory().acquire_lock(META_LOCK); });
    for (const Segment& segment : index.searchable_segments()) readers.push_back(SegmentReader::open(segment));
    // Taken before the lock goes: a later id always read a later "meta.json".
    generation_id = generation_counter.fetch_add(1);
  }
  TrackedGeneration generation = tracker.track(SearcherGeneration::from_segment_readers(readers, generation_id));
  auto searcher =
      std::make_shared<const Searcher>(index, std::move(readers), std::move(generation), doc_store_cache_num_blocks);
  // Runs before the searcher is returned, so no searcher is installed unwarmed.
  warming->warm_new_searcher(*searcher);
  return searcher;
}

void IndexReader::State::install(std::shared_ptr<const Searcher> searcher) {
  std::shared_ptr<const Searcher> current = this->current.load();
  // Reloads can overlap. If generation 5 is current, a late 4 ends the loop and is dropped. A
  // failed exchange refreshes current, so the comparison is made anew.
  while (!current || current->generation().generation_id < searcher->generation().generation_id) {
    if (this->current.compare_exchange_weak(current, searcher)) return;
  }
  // A reload that read a later "meta.json" already finished; this searcher is dropped.
}

void IndexReader::reload() const { state_->install(state_->build_searcher()); }

IndexReader IndexReaderBuilder::try_into() const {
  GenerationTracker tracker;
  auto warming = std::make_shared<WarmingState>(num_warming_threads_, warmers_, tracker);
  auto state = std::make_shared<IndexReader::State>(index_, doc_store_cache_num_blocks_, tracker, std::move(warming));
  state->current.store(state->build_searcher());
  IndexReader reader(state);
  if (policy_ == ReloadPolicy::OnCommit) {
    // The callback shares ownership of the state, not of the reader. A failed reload is logged and
    // the earlier searcher stays in place.
    reader.watch_handle_.emplace(index_.directory().watch(WatchCallback([state] {
      try {
        state->install(state->build_searcher());
      } catch (const KerrixError& error) {
        logging::error(kReaderTarget, "Error while loading searcher after commit was detected. {}",
                       error.debug_string());
      }
    })));
  }
  return reader;
}

IndexReader Index::reader() const { return IndexReaderBuilder(*this).try_into(); }

}  // namespace kerrix
