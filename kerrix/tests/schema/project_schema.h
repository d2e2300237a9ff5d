// The five-field schema of the project's full-text store, as tests build it.
#pragma once

#include "kerrix/schema/schema.h"

namespace kerrix::testing_support {

// Fields are numbered in the order they are added, from chunk_id as 0 to kind as 4. Tests address
// them by number and compare the schema's JSON byte for byte, so reordering fields or changing an
// option here breaks those expectations.
inline Schema project_schema() {
  const TextOptions content{.indexing = TextFieldIndexing{.record = IndexRecordOption::WithFreqsAndPositions}};
  const TextOptions raw{.indexing = TextFieldIndexing{.record = IndexRecordOption::Basic, .tokenizer = "raw"},
                        .stored = true};
  SchemaBuilder builder;
  builder.add_field({"chunk_id", FieldType::u64({.indexed = true, .fieldnorms = false, .stored = true})});
  builder.add_field({"content", FieldType::text(content)});
  builder.add_field({"path", FieldType::text(raw)});
  builder.add_field({"signature", FieldType::text(content)});
  builder.add_field({"kind", FieldType::text(raw)});
  return std::move(builder).build();
}

}  // namespace kerrix::testing_support
