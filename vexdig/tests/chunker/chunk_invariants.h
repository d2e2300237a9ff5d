// Checks the invariants every chunk of the code chunker keeps.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chunker/chunk.h"
#include "chunker/text.h"

namespace vexdig::chunker {

inline void expect_code_chunk_invariants(const std::vector<Chunk>& chunks, const std::string& path) {
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const Chunk& c = chunks[i];
    SCOPED_TRACE("chunk " + std::to_string(i));
    // Line ranges are half-open, so even a one-line chunk has end above start.
    EXPECT_LT(c.start_line, c.end_line);
    // Asserted, because front() on an empty vector is undefined.
    ASSERT_FALSE(c.context.empty());
    EXPECT_EQ(c.context.front(), "File: " + path);
    EXPECT_EQ(c.path, path);
    EXPECT_EQ(c.split_index.has_value(), !c.is_complete);
    if (c.is_complete) {
      // Parts of a split chunk are left out: their content begins with a header line that their
      // hash does not cover.
      EXPECT_EQ(c.hash, content_hash(c.content));
    }
    if (c.context_prev) {
      EXPECT_FALSE(is_blank(*c.context_prev));
    }
    if (c.context_next) {
      EXPECT_FALSE(is_blank(*c.context_next));
    }
    if (c.kind == ChunkKind::Block) {
      EXPECT_FALSE(c.signature || c.docstring);
    }
  }
}

}  // namespace vexdig::chunker
