/*
 * Opens a term dictionary section and answers lookups in two steps: the transducer maps a key to
 * its ordinal, and the term info store maps the ordinal to a TermInfo. The section is taken apart
 * from its end: type word, then version and store length, then the store, which leaves the
 * transducer bytes. Transducer errors come out as IoError, both on opening and on a later key
 * lookup.
 */
#include "kerrix/termdict/term_dictionary.h"

#include <fmt/format.h>

#include <span>
#include <vector>

#include "fst_errors.h"
#include "kerrix/termdict/term_dictionary_builder.h"
#include "kerrix/termdict/term_streamer.h"
#include "kerrix_common/binary_serializable.h"
#include "kerrix_common/byte_writer.h"
#include "kerrix_common/io_error.h"
#include "kerrix_fst/fst.h"

namespace kerrix {
namespace {

using kerrix_common::FileSlice;
using kerrix_common::IoError;
using kerrix_common::IoErrorKind;
using termdict_detail::reading_fst;

constexpr size_t kTypeLen = 4;
constexpr size_t kVersionedTrailerLen = 12;  // store length u64, version u32

}  // namespace

TermDictionary TermDictionary::open(const FileSlice& section) {
  if (section.len() < kTypeLen) throw kerrix_common::unexpected_eof();
  const auto [data, type_word] = section.split_off_tail(kTypeLen);
  const uint32_t type = type_word.read_bytes().read_u32();
  if (type != kFstDictionaryType) {
    throw IoError(IoErrorKind::Other,
                  fmt::format("Unsuported dictionary type, expected {}, found {}", kFstDictionaryType, type));
  }
  return open_versioned(data);
}

// Takes the section without its type word, which is how both open and empty call it.
TermDictionary TermDictionary::open_versioned(const FileSlice& data) {
  if (data.len() < kVersionedTrailerLen) throw kerrix_common::unexpected_eof();
  const auto [body, trailer] = data.split_off_tail(kVersionedTrailerLen);
  const kerrix_common::OwnedBytes trailer_bytes = trailer.read_bytes();
  std::span<const uint8_t> reader = trailer_bytes.as_slice();
  // Each read advances `reader`, so these two must stay in file order.
  const auto store_len = kerrix_common::deserialize<uint64_t>(reader);
  const auto version = kerrix_common::deserialize<uint32_t>(reader);
  if (version != kVersion) {
    throw IoError(IoErrorKind::Other, fmt::format("Unsuported fst version, expected {}, found {}", kVersion, version));
  }
  // Tested before the split, which would otherwise be asked for more bytes than the body has.
  if (store_len > body.len()) {
    throw IoError(IoErrorKind::InvalidData,
                  fmt::format("term info store of {} bytes does not fit the {} bytes before the dictionary trailer",
                              store_len, body.len()));
  }
  const auto [fst_slice, store_slice] = body.split_off_tail(store_len);
  auto fst_bytes = std::make_shared<const kerrix_common::OwnedBytes>(fst_slice.read_bytes());
  auto fst = reading_fst([&] {
    // Taken before the pointer is moved away on the next line. Moving the shared pointer leaves
    // the bytes object where it is, so the view holds for as long as an owner keeps that object.
    const std::span<const uint8_t> view = fst_bytes->as_slice();
    return std::make_shared<const kerrix_fst::Fst>(kerrix_fst::Fst::open(std::move(fst_bytes), view));
  });
  return TermDictionary(std::move(fst), TermInfoStore::open(store_slice));
}

TermDictionary TermDictionary::empty() {
  // A finished builder without keys, less the dictionary-type word, opened once.
  static const std::vector<uint8_t> bytes = [] {
    kerrix_common::VecWriter out;
    TermDictionaryBuilder(out).finish();
    std::vector<uint8_t> section = std::move(out).take();
    section.resize(section.size() - kTypeLen);
    return section;
  }();
  // Built on `bytes`, which is initialized first and, as statics go in reverse order, destroyed
  // after it.
  static const TermDictionary dictionary =
      open_versioned(FileSlice::from_owned_bytes(kerrix_common::OwnedBytes::from_static(bytes)));
  return dictionary;
}

// An absent key gives nullopt, while damaged node data met on the way throws.
std::optional<TermOrdinal> TermDictionary::term_ord(std::string_view key) const {
  return reading_fst([&] { return fst_->get(key); });
}

TermInfo TermDictionary::term_info_from_ord(TermOrdinal ordinal) const {
  return store_.get(ordinal);
}

std::optional<TermInfo> TermDictionary::get(std::string_view key) const {
  const std::optional<TermOrdinal> ordinal = term_ord(key);
  if (!ordinal) return std::nullopt;
  return term_info_from_ord(*ordinal);
}

TermStreamerBuilder TermDictionary::range() const {
  return TermStreamerBuilder(*this);
}

TermStreamer TermDictionary::stream() const {
  return range().into_stream();
}

}  // namespace kerrix
