// Transducer errors as the term dictionary reports them: kerrix_fst's FstError never leaves
// this module.
#pragma once

#include <string>
#include <utility>

#include "kerrix_common/io_error.h"
#include "kerrix_fst/error.h"

namespace kerrix::termdict_detail {

// Runs a read of transducer bytes; an FstError (bad header, or node data pointing outside
// the bytes) becomes IoError InvalidData "Fst data is corrupted: <its text>".
template <typename Body>
decltype(auto) reading_fst(Body&& body) {
  try {
    return std::forward<Body>(body)();
  } catch (const kerrix_fst::FstError& error) {
    throw kerrix_common::IoError(kerrix_common::IoErrorKind::InvalidData,
                                 std::string("Fst data is corrupted: ") + error.what());
  }
}

}  // namespace kerrix::termdict_detail
