// One full-text index: its managed directory, schema and settings, the executor of its
// searches, its two analyzer registries and the inventory of live segment metas. Copies
// are cheap handles sharing all of these (the settings are copied).
//
//   Index index = std::filesystem::exists(folder / "meta.json")
//                     ? Index::open_in_dir(folder)
//                     : IndexBuilder().set_schema(schema).create(
//                           std::make_unique<MmapDirectory>(MmapDirectory::open(folder)));
//   std::vector<Segment> segments = index.searchable_segments();   // as committed on disk
//
// `meta.json` is described in docs/kerrix_index_files.md. Errors are thrown as KerrixError.
// Thread safety: an index and its copies may be used from any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "kerrix/core/executor.h"
#include "kerrix/directory/directory.h"
#include "kerrix/directory/managed_directory.h"
#include "kerrix/index/index_meta.h"
#include "kerrix/index/segment_meta.h"
#include "kerrix/schema/schema.h"
#include "kerrix/tokenizer/tokenizer_manager.h"

namespace kerrix {

class Segment;
class IndexReader;

class Index {
 public:
  // Opens the folder (missing or not a folder: OpenDirectoryError) and reads its
  // `meta.json` (see `load_metas`).
  [[nodiscard]] static Index open_in_dir(const std::filesystem::path& folder);
  // The index of `meta` without reading any file: a single-thread executor and the default
  // analyzer registries. The meta's segment list is not kept.
  [[nodiscard]] static Index open_from_metas(ManagedDirectory directory, const IndexMeta& meta,
                                             SegmentMetaInventory inventory);

  [[nodiscard]] const ManagedDirectory& directory() const { return directory_; }
  [[nodiscard]] const Schema& schema() const { return schema_; }
  [[nodiscard]] const IndexSettings& settings() const { return settings_; }
  [[nodiscard]] const Executor& search_executor() const { return *executor_; }
  // The analyzers of indexed text fields.
  [[nodiscard]] const TokenizerManager& tokenizers() const { return tokenizers_; }
  // The analyzers handed to the fast-field writers.
  [[nodiscard]] const TokenizerManager& fast_field_tokenizer() const { return fast_field_tokenizers_; }
  void set_tokenizers(TokenizerManager tokenizers) { tokenizers_ = std::move(tokenizers); }
  void set_fast_field_tokenizers(TokenizerManager tokenizers) { fast_field_tokenizers_ = std::move(tokenizers); }
  [[nodiscard]] const SegmentMetaInventory& inventory() const { return inventory_; }

  // Reads `meta.json` again (see `load_metas`).
  [[nodiscard]] IndexMeta load_metas() const;
  // The committed segments as `meta.json` lists them now.
  [[nodiscard]] std::vector<SegmentMeta> searchable_segment_metas() const;
  [[nodiscard]] std::vector<Segment> searchable_segments() const;
  // A reader with the default settings: reload on commit, no warmers.
  [[nodiscard]] IndexReader reader() const;
  // A new segment: a fresh id, no documents, the temporary-store flag set.
  [[nodiscard]] Segment new_segment() const;
  [[nodiscard]] Segment segment(SegmentMeta meta) const;
  // Every segment meta still referenced in the process.
  [[nodiscard]] std::vector<SegmentMeta> list_all_segment_metas() const { return inventory_.all(); }
  // The files of every live segment meta: what garbage collection keeps.
  [[nodiscard]] std::set<std::filesystem::path> living_files() const;

 private:
  Index(ManagedDirectory directory, Schema schema, IndexSettings settings, SegmentMetaInventory inventory);

  ManagedDirectory directory_;
  Schema schema_;
  IndexSettings settings_;
  std::shared_ptr<const Executor> executor_;
  TokenizerManager tokenizers_;
  TokenizerManager fast_field_tokenizers_;
  SegmentMetaInventory inventory_;
};

// The settings of a new index, validated before anything is written.
class IndexBuilder {
 public:
  IndexBuilder& set_schema(Schema schema);
  IndexBuilder& set_settings(IndexSettings settings);
  IndexBuilder& set_tokenizers(TokenizerManager tokenizers);
  IndexBuilder& set_fast_field_tokenizers(TokenizerManager tokenizers);

  // The schema; none set: IndexBuilderMissingArgument "schema".
  [[nodiscard]] Schema get_expect_schema() const;
  // InvalidArgument: no schema; a sort field missing from the schema or not fast; a
  // document-store block size of 2^31 bytes or more.
  void validate() const;
  // Validates, then writes the `meta.json` of a new index into `directory` (replacing one
  // that is there) and returns the index. Uses the builder up (its analyzer registries move
  // into the index).
  [[nodiscard]] Index create(std::unique_ptr<Directory> directory);

 private:
  std::optional<Schema> schema_;
  IndexSettings settings_;
  TokenizerManager tokenizers_ = TokenizerManager::with_builtin_analyzers();
  TokenizerManager fast_field_tokenizers_ = TokenizerManager::with_builtin_analyzers();
};

// Reads `meta.json` of `directory`, registering its segments in `inventory` (flag clear).
// A read failure: OpenReadError; text that is not UTF-8 (logged at error level) or not a
// valid meta file: DataCorruption naming meta.json.
[[nodiscard]] IndexMeta load_metas(const Directory& directory, const SegmentMetaInventory& inventory);
// Writes `meta` as `meta.json`: pretty JSON and a final line feed, the folder synced first,
// then one atomic write. Failures: IoError.
void save_metas(const IndexMeta& meta, const Directory& directory);
// The `meta.json` of a new index (no segments, opstamp 0), then a folder sync.
void save_new_metas(const Schema& schema, const IndexSettings& settings, const Directory& directory);

}  // namespace kerrix
