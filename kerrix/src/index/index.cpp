/*
 * Ties a managed directory, a schema and settings into an index, and reads and writes the meta
 * file that lists its segments. The builder validates its input, writes a first meta file and then
 * constructs the index from the same values, whereas opening a folder parses the meta file that is
 * already there. Segment metas are registered in an inventory that the index keeps, and the set of
 * files in use is derived from it.
 */
#include "kerrix/index/index.h"

#include <fmt/format.h>

#include <algorithm>

#include "kerrix/directory/directory_lock.h"
#include "kerrix/directory/mmap_directory.h"
#include "kerrix/index/segment.h"
#include "kerrix/kerrix_error.h"
#include "kerrix/schema/schema_json.h"
#include "kerrix_common/debug_string.h"
#include "kerrix_common/utf8.h"
#include "logging/log.h"

namespace kerrix {
namespace {

constexpr const char* kIndexTarget = "kerrix::index::index";
constexpr const char* kUpdaterTarget = "kerrix::indexer::segment_updater";
// The document store addresses a block with u32 offsets.
constexpr uint64_t kMaxDocstoreBlocksize = uint64_t{1} << 31;

std::span<const uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

KerrixError meta_corruption(std::string comment) {
  return KerrixError::data_corruption(DataCorruption::with_path(META_FILEPATH, std::move(comment)));
}

// The reader's error in its debug form: Error("<message>", line: L, column: C). Errors of
// the records (not of the JSON syntax) are placed at the end of the text.
std::string reader_error(const SchemaError& error, std::string_view text) {
  size_t offset = error.offset().value_or(text.size());
  // An error without an offset is placed on the last character that is neither a newline nor a
  // space. For a text of two braces and a newline, the offset drops from 3 to 2 and then to 1, the
  // closing brace. A blank or empty text gives 0.
  if (!error.offset()) {
    while (offset > 0 && (text[offset - 1] == '\n' || text[offset - 1] == ' ')) --offset;
    offset = offset == 0 ? 0 : offset - 1;
  }
  const auto [line, column] = json_record::line_and_column(text, offset);
  return fmt::format("Error({}, line: {}, column: {})", kerrix_common::quoted(error.what()), line, column);
}

}  // namespace

Index::Index(ManagedDirectory directory, Schema schema, IndexSettings settings, SegmentMetaInventory inventory)
    : directory_(std::move(directory)),
      schema_(std::move(schema)),
      settings_(std::move(settings)),
      executor_(std::make_shared<const Executor>(Executor::single_thread())),
      tokenizers_(TokenizerManager::with_builtin_analyzers()),
      fast_field_tokenizers_(TokenizerManager::with_builtin_analyzers()),
      inventory_(std::move(inventory)) {}

Index Index::open_in_dir(const std::filesystem::path& folder) {
  auto mmap = convert_errors([&] { return std::make_unique<MmapDirectory>(MmapDirectory::open(folder)); });
  ManagedDirectory directory = ManagedDirectory::wrap(std::move(mmap));
  SegmentMetaInventory inventory;
  // The segments parsed here are tracked in the same inventory that is then moved into the index,
  // not in a separate one.
  const IndexMeta meta = kerrix::load_metas(directory, inventory);
  return open_from_metas(std::move(directory), meta, std::move(inventory));
}

Index Index::open_from_metas(ManagedDirectory directory, const IndexMeta& meta, SegmentMetaInventory inventory) {
  return Index(std::move(directory), meta.schema, meta.index_settings, std::move(inventory));
}

IndexMeta Index::load_metas() const {
  // Parses the meta file anew on each call instead of keeping a copy in the index.
  return kerrix::load_metas(directory_, inventory_);
}

std::vector<SegmentMeta> Index::searchable_segment_metas() const {
  return load_metas().segments;
}

std::vector<Segment> Index::searchable_segments() const {
  std::vector<Segment> segments;
  for (SegmentMeta& meta : searchable_segment_metas()) segments.push_back(segment(std::move(meta)));
  return segments;
}

Segment Index::new_segment() const {
  // The document count starts at 0 because it is not known yet; Segment::with_max_doc() accepts
  // only a segment that still has this 0.
  return segment(inventory_.new_segment_meta(SegmentId::generate_random(), 0));
}

Segment Index::segment(SegmentMeta meta) const {
  return Segment(*this, std::move(meta));
}

std::set<std::filesystem::path> Index::living_files() const {
  std::set<std::filesystem::path> files;
  // Takes the names from the inventory and not from the meta file, so a tracked segment that has
  // not been saved yet keeps its files in the set.
  for (const SegmentMeta& meta : inventory_.all()) files.merge(meta.list_files());
  return files;
}

IndexBuilder& IndexBuilder::set_schema(Schema schema) {
  schema_ = std::move(schema);
  return *this;
}

IndexBuilder& IndexBuilder::set_settings(IndexSettings settings) {
  settings_ = std::move(settings);
  return *this;
}

IndexBuilder& IndexBuilder::set_tokenizers(TokenizerManager tokenizers) {
  tokenizers_ = std::move(tokenizers);
  return *this;
}

IndexBuilder& IndexBuilder::set_fast_field_tokenizers(TokenizerManager tokenizers) {
  fast_field_tokenizers_ = std::move(tokenizers);
  return *this;
}

Schema IndexBuilder::get_expect_schema() const {
  if (!schema_) throw KerrixError::index_builder_missing_argument("schema");
  return *schema_;
}

void IndexBuilder::validate() const {
  if (!schema_) throw KerrixError::invalid_argument("no schema passed");
  if (const auto& sort = settings_.sort_by_field) {
    const auto& fields = schema_->fields();
    const auto entry = std::find_if(fields.begin(), fields.end(), [&](const auto& e) { return e.name == sort->field; });
    if (entry == fields.end()) {
      throw KerrixError::invalid_argument("Field to sort index " + sort->field + " not found in schema");
    }
    if (!entry->is_fast()) {
      throw KerrixError::invalid_argument(
          "Field " + sort->field +
          " is no fast field. Field needs to be a single value fast field to be used to sort an index");
    }
  }
  // The limit itself is refused, so 2^31 - 1 is the largest size accepted.
  if (settings_.docstore_blocksize >= kMaxDocstoreBlocksize) {
    throw KerrixError::invalid_argument(fmt::format(
        "docstore_blocksize {} is too large: a block must be smaller than 2^31 bytes", settings_.docstore_blocksize));
  }
}

Index IndexBuilder::create(std::unique_ptr<Directory> directory) {
  // Runs before the directory is touched, so rejected arguments leave no meta file behind.
  validate();
  ManagedDirectory managed = ManagedDirectory::wrap(std::move(directory));
  // The meta file is written before the index object exists, so a failed write throws out of
  // create() and no index is returned.
  save_new_metas(*schema_, settings_, managed);
  IndexMeta meta;
  meta.schema = get_expect_schema();
  meta.index_settings = settings_;
  Index index = Index::open_from_metas(std::move(managed), meta, SegmentMetaInventory());
  // The constructor installs the built-in analyzers, and these two calls replace them with the
  // builder's managers. The managers are not part of the meta file, so open_in_dir() starts with
  // the built-in ones again.
  index.set_tokenizers(std::move(tokenizers_));
  index.set_fast_field_tokenizers(std::move(fast_field_tokenizers_));
  return index;
}

IndexMeta load_metas(const Directory& directory, const SegmentMetaInventory& inventory) {
  const std::vector<uint8_t> bytes = convert_errors([&] { return directory.atomic_read(META_FILEPATH); });
  if (!kerrix_common::is_valid_utf8(bytes)) {
    logging::error(kIndexTarget, "Meta data is not valid utf8.");
    throw meta_corruption("Meta file does not contain valid utf8 file.");
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  try {
    return index_meta_from_json(parse_json_strict(text), inventory);
  } catch (const SchemaError& error) {
    throw meta_corruption("Meta file cannot be deserialized. " + reader_error(error, text) +
                          ". Content: " + kerrix_common::quoted(text));
  }
}

void save_metas(const IndexMeta& meta, const Directory& directory) {
  logging::info(kUpdaterTarget, "save metas");
  const std::string text = index_meta_to_json(meta).dump(2) + "\n";
  convert_errors([&] {
    // The directory is synced before the new meta file takes the place of the old one, so that the
    // entries of the segment files it names are durable first. In the other order, a crash could
    // leave a meta file that names lost files.
    directory.sync_directory();
    directory.atomic_write(META_FILEPATH, bytes_of(text));
  });
  logging::debug(kUpdaterTarget, "Saved metas {}", kerrix_common::quoted(text));
}

void save_new_metas(const Schema& schema, const IndexSettings& settings, const Directory& directory) {
  IndexMeta meta;
  meta.schema = schema;
  meta.index_settings = settings;
  save_metas(meta, directory);
  // save_metas() syncs only ahead of its write; this second sync covers the directory entry of the
  // meta file itself.
  convert_errors([&] { directory.sync_directory(); });
}

}  // namespace kerrix
