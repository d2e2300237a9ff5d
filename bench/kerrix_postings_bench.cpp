// Decoding a term's postings: its documents (with frequencies) and positions, for lists of
// 100,000 and 1,000,000 documents, and seeking to every 1,000th document.
//
// The reference, measured in the same run, reads the same doc ids (and positions) out of
// plain std::vector<uint32_t>s: a copy-out loop for decoding, std::lower_bound from the
// previous hit for seeking. `vs_reference` is our throughput over the reference's;
// `docs_per_s` and `positions_per_s` are ours.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "kerrix/positions/position_reader.h"
#include "kerrix/positions/position_serializer.h"
#include "kerrix/postings/postings_serializer.h"
#include "kerrix/postings/segment_postings.h"
#include "kerrix_common/byte_writer.h"
#include "kerrix_common/file_slice.h"

namespace {

using kerrix::DocId;
using kerrix::IndexRecordOption;
using kerrix_common::FileSlice;

// The same posting list twice: plain vectors for the reference, encoded bytes for the engine.
// `positions` has no offsets, so a reader walks it by frequency: with freqs 2 and 3, the second
// document owns entries 2 to 4.
struct Term {
  std::vector<DocId> docs;
  std::vector<uint32_t> freqs;
  std::vector<uint32_t> positions;  // absolute, per document in doc order
  std::vector<uint8_t> idx;
  std::vector<uint8_t> pos;
};

// Builds the list for a size on first use and keeps it for later benchmarks. The returned
// reference points into a vector that grows when another size is asked for, so it must not be held
// across such a call.
const Term& term_of(size_t num_docs) {
  static std::vector<std::pair<size_t, Term>> cache;
  for (const auto& [n, term] : cache) {
    if (n == num_docs) return term;
  }
  Term term;
  // A fixed seed makes the list the same in every run.
  std::mt19937 random(1);
  kerrix_common::VecWriter idx;
  kerrix_common::VecWriter pos;
  kerrix::PostingsSerializer postings(idx, IndexRecordOption::WithFreqsAndPositions, nullptr);
  kerrix::PositionSerializer positions(pos);
  // Both writers need the whole term between its start and close_term, with documents in rising
  // order.
  postings.new_term(true);
  DocId doc = 0;
  std::vector<uint32_t> deltas;
  for (size_t i = 0; i < num_docs; ++i) {
    // Gaps of 1 to 8 make the ids strictly increasing; the first document is therefore never 0.
    doc += 1 + random() % 8;
    const uint32_t tf = 1 + random() % 4;
    deltas.clear();
    uint32_t position = 0;
    for (uint32_t k = 0; k < tf; ++k) {
      // The first delta may be 0, later ones are at least 1, so no two positions in a document
      // coincide. Deltas 5, 3, 7 become positions 5, 8, 15.
      const uint32_t delta = random() % 20 + (k ? 1 : 0);
      deltas.push_back(delta);
      term.positions.push_back(position += delta);
    }
    postings.write_doc(doc, tf);
    // The serializer receives the deltas, counted afresh for each document, while `term.positions`
    // keeps the absolute sums.
    positions.write_position_deltas(deltas);
    term.docs.push_back(doc);
    term.freqs.push_back(tf);
  }
  postings.close_term();
  positions.close_term();
  // The bytes are read only after close_term has ended the term on both writers.
  term.idx = idx.bytes();
  term.pos = pos.bytes();
  cache.emplace_back(num_docs, std::move(term));
  return cache.back().second;
}

// Opens a cursor that already stands on the first document. The benchmarks call this inside their
// timed bodies, so opening is part of the measured cost.
kerrix::SegmentPostings open(const Term& term, bool with_positions) {
  auto block = kerrix::BlockSegmentPostings::open(static_cast<uint32_t>(term.docs.size()),
                                                  FileSlice::from_bytes(term.idx),
                                                  IndexRecordOption::WithFreqsAndPositions,
                                                  IndexRecordOption::WithFreqsAndPositions);
  std::optional<kerrix::PositionReader> positions;
  // Left empty unless asked for, so the runs over documents alone do not pay for opening
  // positions.
  if (with_positions) positions = kerrix::PositionReader::open(FileSlice::from_bytes(term.pos));
  return kerrix::SegmentPostings(std::move(block), std::move(positions));
}

// The body returns its sum, which DoNotOptimize keeps alive, so the bodies need no guard of their
// own.
template <typename Body>
double seconds_of(Body&& body) {
  const auto start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(body());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds spent in `ours` and in `reference` over the benchmark's iterations.
template <typename Ours, typename Reference>
std::pair<double, double> time_both(benchmark::State& state, Ours&& ours, Reference&& reference) {
  // Both sides run in turn within each iteration, so slow changes in the machine's speed affect
  // both. The library's own time therefore holds the two together; only the counters tell them
  // apart.
  std::pair<double, double> seconds{0, 0};
  for (auto _ : state) {
    seconds.first += seconds_of(ours);
    seconds.second += seconds_of(reference);
  }
  return seconds;
}

void BM_DecodeDocs(benchmark::State& state) {
  const Term& term = term_of(static_cast<size_t>(state.range(0)));
  const auto [ours, reference] = time_both(
      state,
      [&] {
        kerrix::SegmentPostings postings = open(term, false);
        uint64_t sum = 0;
        // The loop reads doc() before the first advance(), as the cursor starts on a document, and
        // ends at TERMINATED.
        for (DocId d = postings.doc(); d != kerrix::TERMINATED; d = postings.advance()) sum += d + postings.term_freq();
        return sum;
      },
      [&] {
        // Copying into new vectors gives the reference real output to produce, so it does more
        // than sum existing arrays.
        std::vector<uint32_t> docs(term.docs.begin(), term.docs.end());
        std::vector<uint32_t> freqs(term.freqs.begin(), term.freqs.end());
        uint64_t sum = 0;
        for (size_t i = 0; i < docs.size(); ++i) sum += docs[i] + freqs[i];
        return sum;
      });
  // Documents over all iterations: 5 passes over 100,000 make 500,000.
  const auto docs = static_cast<double>(term.docs.size() * state.iterations());
  state.counters["docs_per_s"] = docs / ours;
  state.counters["vs_reference"] = reference / ours;
}
BENCHMARK(BM_DecodeDocs)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DecodePositions(benchmark::State& state) {
  const Term& term = term_of(static_cast<size_t>(state.range(0)));
  // One buffer for both sides, reused for every document, so it seldom has to grow.
  std::vector<uint32_t> positions;
  const auto [ours, reference] = time_both(
      state,
      [&] {
        kerrix::SegmentPostings postings = open(term, true);
        uint64_t sum = 0;
        for (DocId d = postings.doc(); d != kerrix::TERMINATED; d = postings.advance()) {
          postings.positions(positions);
          for (uint32_t p : positions) sum += p;
        }
        return sum;
      },
      [&] {
        uint64_t sum = 0;
        size_t at = 0;
        for (uint32_t tf : term.freqs) {
          // Takes the next `tf` entries of the flat array; `at` then moves on to the following
          // document's first position.
          positions.assign(term.positions.begin() + static_cast<std::ptrdiff_t>(at),
                           term.positions.begin() + static_cast<std::ptrdiff_t>(at + tf));
          at += tf;
          for (uint32_t p : positions) sum += p;
        }
        return sum;
      });
  state.counters["positions_per_s"] = static_cast<double>(term.positions.size() * state.iterations()) / ours;
  state.counters["vs_reference"] = reference / ours;
}
BENCHMARK(BM_DecodePositions)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SeekEvery1000th(benchmark::State& state) {
  const Term& term = term_of(static_cast<size_t>(state.range(0)));
  std::vector<DocId> targets;
  // Takes the documents at indexes 999, 1999 and so on: 100 targets for the smaller list and 1,000
  // for the larger. They are ascending and all present in the list.
  for (size_t i = 999; i < term.docs.size(); i += 1000) targets.push_back(term.docs[i]);
  const auto [ours, reference] = time_both(
      state,
      [&] {
        kerrix::SegmentPostings postings = open(term, false);
        uint64_t sum = 0;
        // A new cursor per pass is needed because the seeks only go forward.
        for (DocId target : targets) sum += postings.seek(target);
        return sum;
      },
      [&] {
        uint64_t sum = 0;
        auto from = term.docs.begin();
        for (DocId target : targets) {
          // Starting from the previous hit is correct because the targets ascend. Each target is
          // in the list, so the search never yields end() and the dereference below is valid.
          from = std::lower_bound(from, term.docs.end(), target);
          sum += *from;
        }
        return sum;
      });
  const auto seeks = static_cast<double>(targets.size() * state.iterations());
  // The cost of opening the cursor is spread over the seeks of its pass.
  state.counters["ns_per_seek"] = 1e9 * ours / seeks;
  state.counters["vs_reference"] = reference / ours;
}
BENCHMARK(BM_SeekEvery1000th)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
