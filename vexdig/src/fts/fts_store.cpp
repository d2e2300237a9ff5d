#include "fts/fts_store.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <system_error>

#include "common/error.h"
#include "file/utf8.h"
#include "kerrix/directory/mmap_directory.h"
#include "kerrix/index/index.h"
#include "kerrix/kerrix_error.h"
#include "kerrix/postings/segment_postings.h"
#include "kerrix/reader/index_reader.h"
#include "kerrix/schema/schema.h"
#include "kerrix/schema/schema_error.h"
#include "kerrix/termdict/term_streamer.h"

namespace vexdig::fts {
namespace {

namespace fs = std::filesystem;

// The five fields, in the order of the schema.
struct Fields {
  kerrix::Field chunk_id{0};
  kerrix::Field content{1};
  kerrix::Field path{2};
  kerrix::Field signature{3};
  kerrix::Field kind{4};
};

kerrix::Schema store_schema() {
  using kerrix::FieldType;
  using kerrix::IndexRecordOption;
  const kerrix::TextOptions words{.indexing = kerrix::TextFieldIndexing{.record = IndexRecordOption::WithFreqsAndPositions}};
  const kerrix::TextOptions whole{
      .indexing = kerrix::TextFieldIndexing{.record = IndexRecordOption::Basic, .tokenizer = "raw"}, .stored = true};
  kerrix::SchemaBuilder builder;
  builder.add_field({"chunk_id", FieldType::u64({.indexed = true, .fieldnorms = false, .stored = true})});
  builder.add_field({"content", FieldType::text(words)});
  builder.add_field({"path", FieldType::text(whole)});
  builder.add_field({"signature", FieldType::text(words)});
  builder.add_field({"kind", FieldType::text(whole)});
  return std::move(builder).build();
}

// Runs `body`, turning the engine's errors into the program's error with the same text.
template <typename Body>
decltype(auto) engine(Body&& body) {
  try {
    return body();
  } catch (const kerrix::KerrixError& e) {
    throw Error(e.what());
  }
}

bool meta_file_exists(const fs::path& folder) {
  struct stat status {};
  return ::stat((folder / FtsStore::kMetaFileName).c_str(), &status) == 0;
}

kerrix::IndexReader build_reader(const kerrix::Index& index) {
  return kerrix::IndexReaderBuilder(index)
      .reload_policy(kerrix::ReloadPolicy::OnCommit)
      .num_warming_threads(1)
      .doc_store_cache_num_blocks(100)
      .try_into();
}

// The length of the UTF-8 sequence that a lead byte announces; 0 for a byte that cannot lead.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

std::uint64_t u64_of_key(std::string_view key) {
  std::uint64_t value = 0;
  for (const char byte : key) value = (value << 8) | static_cast<unsigned char>(byte);
  return value;
}

[[noreturn]] void fail_without_writer() {
  throw Error("The full-text index writer is not part of this build");
}

}  // namespace

struct FtsStore::Engine {
  fs::path folder;
  kerrix::Index index;
  kerrix::IndexReader reader;
  Fields fields;
};

FtsStore::FtsStore(std::unique_ptr<Engine> engine) : engine_(std::move(engine)) {}
FtsStore::FtsStore(FtsStore&&) noexcept = default;
FtsStore& FtsStore::operator=(FtsStore&&) noexcept = default;
FtsStore::~FtsStore() = default;

std::string quoted_path(const fs::path& path) {
  const std::string_view bytes = path.native();
  std::string out = "\"";
  for (std::size_t at = 0; at < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[at]);
    const std::size_t length = sequence_length(byte);
    if (length == 0 || at + length > bytes.size() || !is_valid_utf8(bytes.substr(at, length))) {
      out += fmt::format("\\x{:02X}", byte);
      ++at;
      continue;
    }
    if (length > 1) {
      out += bytes.substr(at, length);
    } else if (byte == '\\' || byte == '"') {
      out += '\\';
      out += static_cast<char>(byte);
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte < 0x20 || byte == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", byte);
    } else {
      out += static_cast<char>(byte);
    }
    at += length;
  }
  return out + "\"";
}

bool FtsStore::exists(const fs::path& store_dir) {
  return meta_file_exists(store_dir / kFolderName);
}

FtsStore FtsStore::create(const fs::path& store_dir) {
  const fs::path folder = store_dir / kFolderName;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw Error(fmt::format("Failed to create the folder {}: {}", folder.string(), ec.message()));
  const kerrix::Schema schema = store_schema();
  return engine([&] {
    std::optional<kerrix::Index> index;
    if (meta_file_exists(folder)) {
      index.emplace(kerrix::Index::open_in_dir(folder));
      if (!(index->schema() == schema)) {
        throw SchemaMismatch(fmt::format("The full-text index at {} has another schema", quoted_path(folder)));
      }
    } else {
      index.emplace(kerrix::IndexBuilder()
                        .set_schema(schema)
                        .set_settings(kerrix::IndexSettings{})
                        .create(std::make_unique<kerrix::MmapDirectory>(kerrix::MmapDirectory::open(folder))));
    }
    kerrix::IndexReader reader = build_reader(*index);
    return FtsStore(std::make_unique<Engine>(Engine{folder, std::move(*index), std::move(reader), Fields{}}));
  });
}

FtsStore FtsStore::open(const fs::path& store_dir) {
  const fs::path folder = store_dir / kFolderName;
  if (!meta_file_exists(folder)) throw Error("FTS index not found at " + quoted_path(folder));
  return engine([&] {
    kerrix::Index index = kerrix::Index::open_in_dir(folder);
    const kerrix::Schema& schema = index.schema();
    Fields fields;
    for (auto [name, field] : {std::pair{"chunk_id", &fields.chunk_id}, std::pair{"content", &fields.content},
                               std::pair{"path", &fields.path}, std::pair{"signature", &fields.signature},
                               std::pair{"kind", &fields.kind}}) {
      try {
        *field = schema.get_field(name);
      } catch (const kerrix::SchemaError&) {
        throw Error(fmt::format("Missing {} field", name));
      }
    }
    kerrix::IndexReader reader = index.reader();
    return FtsStore(std::make_unique<Engine>(Engine{folder, std::move(index), std::move(reader), fields}));
  });
}

void FtsStore::add_chunk(std::uint32_t /*chunk_id*/, std::string_view /*content*/, std::string_view /*path*/,
                         const std::optional<std::string>& /*signature*/, std::string_view /*kind*/) {
  fail_without_writer();
}

void FtsStore::delete_chunks(std::span<const std::uint32_t> ids) {
  if (ids.empty()) return;
  fail_without_writer();
}

void FtsStore::take_writer() {
  fail_without_writer();
}

void FtsStore::commit(std::optional<std::uint64_t> /*synced_sequence*/) {}

void FtsStore::release_writer() {}

std::uint64_t FtsStore::num_docs() const {
  return engine_->reader.searcher().num_docs();
}

std::vector<std::uint32_t> FtsStore::chunk_ids() const {
  return engine([&] {
    std::vector<std::uint32_t> ids;
    const kerrix::Searcher searcher = engine_->reader.searcher();
    for (const kerrix::SegmentReader& segment : searcher.segment_readers()) {
      if (segment.num_docs() == 0) continue;
      const std::shared_ptr<const kerrix::InvertedIndexReader> inverted = segment.inverted_index(engine_->fields.chunk_id);
      kerrix::TermStreamer terms = inverted->terms().stream();
      while (terms.advance()) {
        if (terms.key().size() != 8) continue;
        bool alive = segment.alive_bitset() == nullptr;
        if (!alive) {
          kerrix::SegmentPostings postings =
              inverted->read_postings_from_terminfo(terms.value(), kerrix::IndexRecordOption::Basic);
          for (kerrix::DocId doc = postings.doc(); doc != kerrix::TERMINATED && !alive; doc = postings.advance()) {
            alive = segment.is_alive(doc);
          }
        }
        if (alive) ids.push_back(static_cast<std::uint32_t>(u64_of_key(terms.key())));
      }
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
  });
}

std::optional<std::uint64_t> FtsStore::synced_sequence() const {
  const std::optional<std::string> payload = engine([&] { return engine_->index.load_metas().payload; });
  if (!payload) return std::nullopt;
  std::uint64_t sequence = 0;
  const char* end = payload->data() + payload->size();
  const auto [stop, error] = std::from_chars(payload->data(), end, sequence);
  if (error != std::errc{} || stop != end || payload->empty()) return std::nullopt;
  return sequence;
}

std::vector<FtsHit> FtsStore::search(std::string_view /*query*/) const {
  throw Error("The full-text query parser is not part of this build");
}

}  // namespace vexdig::fts
