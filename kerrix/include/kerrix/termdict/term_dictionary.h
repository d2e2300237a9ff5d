// A field's term dictionary in a segment, read in place from its `.term` section: a
// transducer from each term's value bytes to its ordinal, and the TermInfo of each ordinal.
//
//   TermDictionary dictionary = TermDictionary::open(term_file.open_read(field).value());
//   std::optional<TermOrdinal> ordinal = dictionary.term_ord("kerrix");
//   TermInfo info = dictionary.term_info_from_ord(*ordinal);
//   TermStreamer terms = dictionary.range().ge("a").lt("b").into_stream();   // term_streamer.h
//
// Format: docs/kerrix-term-dictionary.md. A dictionary is immutable; copies share its bytes
// and may be used on any thread. Every read is checked against the section's bytes: corrupt
// data throws IoError (InvalidData, or UnexpectedEof for a section shorter than a fixed
// part), never reads outside them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "kerrix/termdict/term_info.h"
#include "kerrix/termdict/term_info_store.h"
#include "kerrix_common/file_slice.h"

namespace kerrix_fst {
class Fst;
}

namespace kerrix {

class TermStreamer;
class TermStreamerBuilder;

class TermDictionary {
 public:
  // The trailer words of a section.
  static constexpr uint32_t kVersion = 1;
  static constexpr uint32_t kFstDictionaryType = 1;

  // Opens one field's section. Throws IoError: UnexpectedEof "failed to fill whole buffer"
  // when a trailer word is cut; Other "Unsuported dictionary type, expected 1, found N" and
  // "Unsuported fst version, expected 1, found N"; InvalidData "Fst data is corrupted: ..."
  // for a bad transducer, and InvalidData for lengths that do not fit the section.
  [[nodiscard]] static TermDictionary open(const kerrix_common::FileSlice& section);
  // The dictionary without terms, for fields that have no section; its bytes are built
  // once per process and shared.
  [[nodiscard]] static TermDictionary empty();

  [[nodiscard]] uint64_t num_terms() const { return store_.num_terms(); }
  // The ordinal of a term's value bytes; none when the field lacks the term.
  [[nodiscard]] std::optional<TermOrdinal> term_ord(std::string_view key) const;
  // Throws IoError InvalidData for an ordinal at or beyond `num_terms()`.
  [[nodiscard]] TermInfo term_info_from_ord(TermOrdinal ordinal) const;
  // `term_ord`, then `term_info_from_ord`.
  [[nodiscard]] std::optional<TermInfo> get(std::string_view key) const;

  // Streams over all terms, or the terms between bounds and accepted by an automaton.
  [[nodiscard]] TermStreamerBuilder range() const;
  [[nodiscard]] TermStreamer stream() const;

 private:
  friend class TermStreamerBuilder;
  TermDictionary(std::shared_ptr<const kerrix_fst::Fst> fst, TermInfoStore store)
      : fst_(std::move(fst)), store_(std::move(store)) {}
  // Opens a section without its dictionary-type word.
  [[nodiscard]] static TermDictionary open_versioned(const kerrix_common::FileSlice& data);

  // Shared so that streams keep the transducer at a fixed address.
  std::shared_ptr<const kerrix_fst::Fst> fst_;
  TermInfoStore store_;
};

}  // namespace kerrix
