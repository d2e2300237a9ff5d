// Chunk documents of the project's five-field schema (project_schema.h), numbered.
#pragma once

#include <fmt/format.h>

#include "kerrix/schema/value.h"

namespace kerrix::testing {

inline constexpr Field kChunkId{0};
inline constexpr Field kContent{1};
inline constexpr Field kPath{2};
inline constexpr Field kSignature{3};
inline constexpr Field kKind{4};

// A chunk of the project's schema.
inline OwnedDocument chunk(uint64_t id) {
  OwnedDocument document;
  document.add(kChunkId, OwnedValue::u64(id));
  document.add_text(kContent, fmt::format("fn chunk_{}() {{ return {} % 7; }}", id, id));
  document.add_text(kPath, fmt::format("src/file_{}.rs", id % 13));
  document.add_text(kSignature, fmt::format("fn chunk_{}()", id));
  document.add_text(kKind, "function");
  return document;
}

}  // namespace kerrix::testing
