/*
 * Writes the inverted index of a segment as three composite files: terms, postings and positions.
 * new_field opens a section for the field in each file and returns a serializer that must outlive
 * neither the sections nor this object. For a term, the calls run new_term, write_doc per
 * document, close_term; the byte ranges noted on the way become the term's value in the
 * dictionary. The field serializer is closed before the files are.
 */
#include "kerrix/postings/inverted_index_serializer.h"

#include <optional>
#include <utility>

#include "kerrix/positions/position_serializer.h"
#include "kerrix/postings/postings_serializer.h"
#include "kerrix/termdict/term_dictionary_builder.h"
#include "kerrix_common/binary_serializable.h"
#include "kerrix_common/fatal.h"

namespace kerrix {

namespace {

class SectionFieldSerializer final : public FieldSerializer {
 public:
  SectionFieldSerializer(kerrix_common::ByteWriter& terms, kerrix_common::ByteWriter& postings,
                         kerrix_common::ByteWriter& positions, IndexRecordOption record_option,
                         std::optional<FieldNormReader> fieldnorm_reader)
      : fieldnorm_reader_(std::move(fieldnorm_reader)),
        term_dictionary_(terms),
        postings_(postings, record_option, fieldnorm_reader_ ? &*fieldnorm_reader_ : nullptr),
        positions_output_(&positions) {
    // Stays empty for other record options, and the methods below test it before touching
    // positions.
    if (record_option == IndexRecordOption::WithFreqsAndPositions) positions_.emplace(positions);
  }

  void new_term(std::string_view term, uint32_t /*term_doc_freq*/, bool record_term_freq) override {
    if (term_open_) kerrix_common::fatal("Called new_term, while the previous term was not closed.");
    term_open_ = true;
    const uint64_t positions_start = positions_ ? positions_->written_bytes() : 0;
    // The document count grows in write_doc, and the ends of the ranges are filled in by
    // close_term.
    term_info_ = TermInfo{.doc_freq = 0,
                          .postings_range = {postings_.written_bytes(), 0},
                          .positions_range = {positions_start, 0}};
    // The key goes in now but its value follows in close_term, when the ranges are known. This is
    // why a second term cannot be opened in between.
    term_dictionary_.insert_key(term);
    postings_.new_term(record_term_freq);
  }

  void write_doc(DocId doc, uint32_t term_freq, std::span<const uint32_t> position_deltas) override {
    ++term_info_.doc_freq;
    postings_.write_doc(doc, term_freq);
    if (positions_) {
      // A recorder that keeps no frequencies passes 0 with an empty span, which satisfies this
      // check too.
      if (position_deltas.size() != term_freq) {
        kerrix_common::fatal("assertion failed: the number of position deltas equals the term frequency");
      }
      positions_->write_position_deltas(position_deltas);
    }
  }

  void close_term() override {
    // Lets close() call this whether or not a term is still open.
    if (!term_open_) return;
    // The postings serializer holds its bytes back until this call, so the end of the range can be
    // read just after it. The same goes for the positions.
    postings_.close_term();
    term_info_.postings_range.end = postings_.written_bytes();
    if (positions_) {
      positions_->close_term();
      term_info_.positions_range.end = positions_->written_bytes();
    }
    term_dictionary_.insert_value(term_info_);
    term_open_ = false;
  }

  void close() override {
    close_term();
    positions_output_->flush();
    std::move(term_dictionary_).finish();
  }

 private:
  // Declared before postings_, which is constructed with a pointer to the reader inside this
  // optional.
  std::optional<FieldNormReader> fieldnorm_reader_;
  TermDictionaryBuilder term_dictionary_;
  PostingsSerializer postings_;
  std::optional<PositionSerializer> positions_;
  kerrix_common::ByteWriter* positions_output_;
  TermInfo term_info_;
  bool term_open_ = false;
};

}  // namespace

InvertedIndexSerializer::InvertedIndexSerializer(Schema schema, WritePtr terms, WritePtr postings, WritePtr positions)
    : schema_(std::move(schema)),
      terms_(CompositeFileWriter::wrap(std::move(terms))),
      postings_(CompositeFileWriter::wrap(std::move(postings))),
      positions_(CompositeFileWriter::wrap(std::move(positions))) {}

std::unique_ptr<FieldSerializer> InvertedIndexSerializer::new_field(Field field, uint64_t total_num_tokens,
                                                                    std::optional<FieldNormReader> fieldnorm_reader) {
  auto& term_section = terms_.start_section(field.id, 0);
  auto& postings_section = postings_.start_section(field.id, 0);
  // Opened even for a field without positions, whose section then receives no position data.
  auto& positions_section = positions_.start_section(field.id, 0);
  // The token count heads the postings section, so it is written before the field serializer gets
  // hold of the section.
  kerrix_common::serialize(total_num_tokens, postings_section);
  const FieldType& field_type = schema_.get_field_entry(field).field_type;
  // A field type without a record option is written with doc ids alone.
  const IndexRecordOption record_option = field_type.index_record_option().value_or(IndexRecordOption::Basic);
  return std::make_unique<SectionFieldSerializer>(term_section, postings_section, positions_section, record_option,
                                                  std::move(fieldnorm_reader));
}

void InvertedIndexSerializer::close() && {
  std::move(terms_).close();
  std::move(postings_).close();
  std::move(positions_).close();
}

}  // namespace kerrix
