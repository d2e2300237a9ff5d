// The three stages of every query: a `Query` describes what to match, independent of any
// index; `Query::weight` resolves it for one searcher into a `Weight`; `Weight::scorer`
// opens it on one segment as a `Scorer`, a doc set that also scores its current document.
//
//   std::unique_ptr<Weight> weight = query.weight(EnableScoring::enabled_from_searcher(searcher));
//   std::unique_ptr<Scorer> scorer = weight->scorer(searcher.segment_reader(0), 1.0f);
//   for (DocId d = scorer->doc(); d != TERMINATED; d = scorer->advance()) use(d, scorer->score());
//
// Errors are thrown as KerrixError and pass through every default unchanged. Queries and
// weights are immutable and shared between threads; a scorer belongs to one thread.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "kerrix/doc_id.h"
#include "kerrix/kerrix_error.h"
#include "kerrix/query/bm25.h"
#include "kerrix/query/doc_set.h"
#include "kerrix/query/explanation.h"
#include "kerrix/schema/schema.h"
#include "kerrix/schema/term.h"

namespace kerrix {

class Searcher;
class SegmentReader;

// A hit in a searcher: the segment's position in the searcher and the doc inside it.
struct DocAddress {
  uint32_t segment_ord = 0;
  DocId doc_id = 0;
  auto operator<=>(const DocAddress&) const = default;
};

// InvalidArgument "Document #(<doc>) does not match".
[[nodiscard]] KerrixError does_not_match(DocId doc);

// How a weight is built: with BM25 statistics from a provider, or without scores. Borrows
// what it names; valid only while the weight is built.
class EnableScoring {
 public:
  [[nodiscard]] static EnableScoring enabled_from_searcher(const Searcher& searcher);
  [[nodiscard]] static EnableScoring disabled_from_searcher(const Searcher& searcher);
  [[nodiscard]] static EnableScoring disabled_from_schema(const Schema& schema, const Searcher* searcher = nullptr) {
    return EnableScoring(&schema, searcher, nullptr);
  }

  [[nodiscard]] bool is_scoring_enabled() const { return statistics_ != nullptr; }
  [[nodiscard]] const Schema& schema() const { return *schema_; }
  // Always present when scoring is enabled.
  [[nodiscard]] const Searcher* searcher() const { return searcher_; }
  // Present exactly when scoring is enabled.
  [[nodiscard]] const Bm25StatisticsProvider* statistics() const { return statistics_; }

 private:
  EnableScoring(const Schema* schema, const Searcher* searcher, const Bm25StatisticsProvider* statistics)
      : schema_(schema), searcher_(searcher), statistics_(statistics) {}

  const Schema* schema_;
  const Searcher* searcher_;
  const Bm25StatisticsProvider* statistics_;
};

// A doc set that scores its current document (meaningful while `doc` is not TERMINATED).
class Scorer : public DocSet {
 public:
  [[nodiscard]] virtual Score score() = 0;
};

using DocCallback = std::function<void(DocId, Score)>;
using DocBatchCallback = std::function<void(std::span<const DocId>)>;
// Receives a document that beat the threshold; returns the threshold from the next one on.
using PruningCallback = std::function<Score(DocId, Score)>;

// A query prepared for one searcher; serves every segment of it.
class Weight {
 public:
  virtual ~Weight() = default;
  // A scorer over the segment whose scores are multiplied by `boost`.
  [[nodiscard]] virtual std::unique_ptr<Scorer> scorer(const SegmentReader& reader, Score boost) const = 0;
  // The document's explanation, or the does-not-match error.
  [[nodiscard]] virtual Explanation explain(const SegmentReader& reader, DocId doc) const = 0;
  // Matching alive documents of the segment.
  [[nodiscard]] virtual uint32_t count(const SegmentReader& reader) const;
  // Every match in increasing doc order, deleted documents included.
  virtual void for_each(const SegmentReader& reader, const DocCallback& callback) const;
  // Matches in lists of at most DOC_BUFFER_LEN; called at least once, the last list shorter
  // than DOC_BUFFER_LEN (possibly empty).
  virtual void for_each_no_score(const SegmentReader& reader, const DocBatchCallback& callback) const;
  // Only documents scoring strictly above the current threshold (a NaN never does).
  virtual void for_each_pruning(Score threshold, const SegmentReader& reader, const PruningCallback& callback) const;
};

// An immutable description of what to match.
class Query {
 public:
  virtual ~Query() = default;
  [[nodiscard]] virtual std::unique_ptr<Query> clone() const = 0;
  // A diagnostic text: the kind and its fields.
  [[nodiscard]] virtual std::string debug_format() const = 0;
  [[nodiscard]] virtual std::unique_ptr<Weight> weight(EnableScoring scoring) const = 0;
  // The weight's explanation of the document, scoring enabled.
  [[nodiscard]] virtual Explanation explain(const Searcher& searcher, DocAddress address) const;
  // Matching alive documents over the searcher, scoring disabled.
  [[nodiscard]] virtual uint64_t count(const Searcher& searcher) const;
  // Calls `visitor` with every term the query reads and whether its positions are needed.
  virtual void query_terms(const std::function<void(const Term&, bool)>& visitor) const;
};

// An owned scorer or query taken over as a `T` when it is one; otherwise nothing, and
// `owned` keeps it.
template <typename T, typename Base>
[[nodiscard]] std::unique_ptr<T> downcast(std::unique_ptr<Base>& owned) {
  if (dynamic_cast<T*>(owned.get()) == nullptr) return nullptr;
  return std::unique_ptr<T>(static_cast<T*>(owned.release()));
}

}  // namespace kerrix
