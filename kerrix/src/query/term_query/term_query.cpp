/*
 * Searches for a single term. TermQuery checks the field and builds a TermWeight, with BM25
 * statistics gathered over all segments when scoring is on. The weight makes a TermScorer for a
 * segment, which the counting and for_each methods drive to its end. Damaged postings do not stop
 * those loops with an error, so they call check_postings_intact once the scorer is exhausted.
 */
#include "kerrix/query/term_query/term_query.h"

#include <fmt/format.h>

#include <array>

#include "kerrix/index/segment_reader.h"
#include "kerrix/reader/searcher.h"
#include "kerrix_common/debug_string.h"

namespace kerrix {

// Meant for a scorer that has run out: until then, damage further along the postings may not have
// been met.
void check_postings_intact(const TermScorer& scorer) {
  if (scorer.postings().corrupted()) {
    throw KerrixError::data_corruption(
        DataCorruption::comment_only("The postings of a term are damaged: the search cannot be completed."));
  }
}

std::string TermQuery::debug_format() const {
  return "TermQuery(" + term_.debug_string() + ")";
}

std::unique_ptr<Weight> TermQuery::weight(EnableScoring scoring) const {
  return std::make_unique<TermWeight>(specialized_weight(scoring));
}

TermWeight TermQuery::specialized_weight(EnableScoring scoring) const {
  const Schema& schema = scoring.schema();
  const Field field = term_.field();
  // Comes first because the entry lookup below needs an id that lies within the schema.
  if (field.id >= schema.num_fields()) {
    throw KerrixError::schema_error(fmt::format("Field {} is not in the schema.", field.id));
  }
  const FieldEntry& entry = schema.get_field_entry(field);
  if (!entry.is_indexed()) {
    throw KerrixError::schema_error(fmt::format("Field {} is not indexed.", kerrix_common::quoted(entry.name)));
  }
  // Without scores, only document ids are needed, so the record option asked for is replaced by
  // Basic.
  if (!scoring.is_scoring_enabled()) {
    return TermWeight(term_, IndexRecordOption::Basic, Bm25Weight::make(Explanation("<no score>", 1.0f), 1.0f),
                      false);
  }
  // The statistics are the searcher's: its document frequency is the sum of the segments'
  // entries, which the scorers then take instead of looking the term up again.
  std::vector<SegmentTermInfo> segment_infos;
  Bm25Weight bm25 = Bm25Weight::for_one_term(*scoring.statistics(), field, [&] {
    uint64_t doc_freq = 0;
    for (const SegmentReader& reader : scoring.searcher()->segment_readers()) {
      std::optional<TermInfo> info = reader.inverted_index(field)->get_term_info(term_);
      if (info) doc_freq += info->doc_freq;
      // Segments without the term are recorded too, with an empty info. term_info can then answer
      // "absent" for them without a second dictionary lookup.
      segment_infos.push_back({reader.segment_id(), info});
    }
    return doc_freq;
  });
  return TermWeight(term_, record_option_, std::move(bm25), true, std::move(segment_infos));
}

std::optional<TermInfo> TermWeight::term_info(const SegmentReader& reader) const {
  for (const SegmentTermInfo& known : segment_infos_) {
    if (known.segment == reader.segment_id()) return known.info;
  }
  // Reached when scoring was off, which leaves the list empty, or for a segment the searcher did
  // not have.
  return reader.inverted_index(term_.field())->get_term_info(term_);
}

TermScorer TermWeight::specialized_scorer(const SegmentReader& reader, Score boost) const {
  const Field field = term_.field();
  const std::shared_ptr<const InvertedIndexReader> inverted_index = reader.inverted_index(field);
  std::optional<FieldNormReader> fieldnorms;
  if (scoring_enabled_) fieldnorms = reader.fieldnorms_readers().get_field(field);
  // Stands in when scoring is off or the field has no norms, so that the scorer still gets a
  // reader covering max_doc documents.
  if (!fieldnorms) fieldnorms = FieldNormReader::constant(reader.max_doc(), 1);
  const std::optional<TermInfo> info = term_info(reader);
  SegmentPostings postings =
      info ? inverted_index->read_postings_from_terminfo(*info, record_option_) : SegmentPostings::empty();
  return TermScorer(std::move(postings), std::move(*fieldnorms), bm25_.boost_by(boost));
}

std::unique_ptr<Scorer> TermWeight::scorer(const SegmentReader& reader, Score boost) const {
  return std::make_unique<TermScorer>(specialized_scorer(reader, boost));
}

Explanation TermWeight::explain(const SegmentReader& reader, DocId doc) const {
  TermScorer scorer = specialized_scorer(reader, 1.0f);
  // The first test is needed because a scorer only moves forward: when it already stands beyond
  // the document, a seek cannot come back to it.
  if (scorer.doc() > doc || scorer.seek(doc) != doc) throw does_not_match(doc);
  Explanation explanation = scorer.explain();
  explanation.add_context("Term=" + term_.debug_string());
  return explanation;
}

uint32_t TermWeight::count(const SegmentReader& reader) const {
  // Deleted documents are still counted in the term's document frequency, so with an alive set the
  // postings have to be walked. Without one, the stored frequency is the answer and no postings
  // are read.
  if (const AliveBitSet* alive = reader.alive_bitset()) {
    TermScorer scorer = specialized_scorer(reader, 1.0f);
    const uint32_t alive_matches = scorer.count(*alive);
    check_postings_intact(scorer);
    return alive_matches;
  }
  return reader.inverted_index(term_.field())->doc_freq(term_);
}

void TermWeight::for_each(const SegmentReader& reader, const DocCallback& callback) const {
  TermScorer scorer = specialized_scorer(reader, 1.0f);
  for (DocId doc = scorer.doc(); doc != TERMINATED; doc = scorer.advance()) callback(doc, scorer.score());
  // By now the callback has seen the documents read before the damage, so a caller must drop
  // partial results when this throws.
  check_postings_intact(scorer);
}

void TermWeight::for_each_no_score(const SegmentReader& reader, const DocBatchCallback& callback) const {
  TermScorer scorer = specialized_scorer(reader, 1.0f);
  std::array<DocId, DOC_BUFFER_LEN> buffer{};
  DocId doc = scorer.doc();
  while (true) {
    size_t filled = 0;
    for (; filled < DOC_BUFFER_LEN && doc != TERMINATED; ++filled, doc = scorer.advance()) buffer[filled] = doc;
    // A batch that is not full means the scorer has ended. Checking before the callback keeps that
    // last batch from being delivered when the postings are damaged.
    if (filled < DOC_BUFFER_LEN) check_postings_intact(scorer);
    callback(std::span<const DocId>(buffer.data(), filled));
    // The last batch may be empty: if the buffer held 64, then 128 matches would give two full
    // batches and one of size 0.
    if (filled < DOC_BUFFER_LEN) return;
  }
}

// Passes on only documents that score strictly above the threshold, and takes the new threshold
// from what the callback returns. As it rises, more blocks fall below it and are skipped.
void TermWeight::for_each_pruning(Score threshold, const SegmentReader& reader, const PruningCallback& callback) const {
  TermScorer scorer = specialized_scorer(reader, 1.0f);
  DocId doc = scorer.doc();
  while (true) {
    // Whole blocks that cannot beat the threshold are passed over on their skip entries.
    while (scorer.block_max_score() < threshold) {
      const DocId last = scorer.last_doc_in_block();
      if (last == TERMINATED) return check_postings_intact(scorer);
      doc = last + 1;
      scorer.shallow_seek(doc);
    }
    // shallow_seek has only moved the skip position, so the scorer itself must be brought to the
    // document before it is scored.
    doc = scorer.seek(doc);
    if (doc == TERMINATED) return check_postings_intact(scorer);
    while (true) {
      const Score score = scorer.score();
      if (score > threshold) threshold = callback(doc, score);
      // Leaving at the block's end returns to the outer loop, where the next block's maximum is
      // tested before its documents are read.
      if (doc == scorer.last_doc_in_block()) break;
      doc = scorer.advance();
      if (doc == TERMINATED) return check_postings_intact(scorer);
    }
    ++doc;
    scorer.shallow_seek(doc);
  }
}

}  // namespace kerrix
