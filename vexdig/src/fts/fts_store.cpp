/*
 * Keeps one searchable document per added chunk in an index folder below the store directory.
 * Changes go through a writer created on first use and become visible to searches, counts and id
 * listings only after commit, which also reloads the reader. A commit can carry a sequence number
 * in the index's metadata, which synced_sequence reads back. Most engine calls run inside
 * engine(), which turns the engine's exceptions into IndexError. The existence of the metadata
 * file decides whether there is an index, and a separate mark file beside the folder asks for a
 * rebuild.
 */
#include "fts/fts_store.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <charconv>
#include <fstream>
#include <set>
#include <system_error>

#include "common/error.h"
#include "file/utf8.h"
#include "fts/fts_error.h"
#include "kerrix/collector/top_docs.h"
#include "kerrix/directory/footer.h"
#include "kerrix/directory/mmap_directory.h"
#include "kerrix/index/index.h"
#include "kerrix/index/segment_component.h"
#include "kerrix/indexer/index_writer.h"
#include "kerrix/kerrix_error.h"
#include "kerrix/postings/segment_postings.h"
#include "kerrix/query/boolean_query/boolean_query.h"
#include "kerrix/query/query_parser/query_parser.h"
#include "kerrix/query/term_query/term_query.h"
#include "kerrix/query/term_set_query.h"
#include "kerrix/reader/index_reader.h"
#include "kerrix/schema/schema.h"
#include "kerrix/schema/schema_error.h"
#include "kerrix/termdict/term_streamer.h"
#include "kerrix/tokenizer/text_analyzer.h"
#include "logging/log.h"

namespace vexdig::fts {
namespace {

namespace fs = std::filesystem;

// The five fields, in the order of the schema.
struct Fields {
  // These numbers must equal the order of add_field calls in store_schema, because create uses
  // them as they stand; open looks the fields up by name instead.
  kerrix::Field chunk_id{0};
  kerrix::Field content{1};
  kerrix::Field path{2};
  kerrix::Field signature{3};
  kerrix::Field kind{4};
};

// The schema also serves as the format check: create compares it with that of an existing index,
// so a change here makes create refuse older indexes with SchemaMismatch.
kerrix::Schema store_schema() {
  using kerrix::FieldType;
  using kerrix::IndexRecordOption;
  // Positions are recorded so that phrases can be matched. These fields are not stored, so their
  // text cannot be read back from a hit.
  const kerrix::TextOptions words{.indexing = kerrix::TextFieldIndexing{.record = IndexRecordOption::WithFreqsAndPositions}};
  // The "raw" tokenizer keeps the value as a single term, so a path matches as a whole and not by
  // its parts.
  const kerrix::TextOptions whole{
      .indexing = kerrix::TextFieldIndexing{.record = IndexRecordOption::Basic, .tokenizer = "raw"}, .stored = true};
  kerrix::SchemaBuilder builder;
  // Indexed for deletion by id and for listing ids from the term dictionary, stored so that search
  // can read the id of a hit.
  builder.add_field({"chunk_id", FieldType::u64({.indexed = true, .fieldnorms = false, .stored = true})});
  builder.add_field({"content", FieldType::text(words)});
  builder.add_field({"path", FieldType::text(whole)});
  builder.add_field({"signature", FieldType::text(words)});
  builder.add_field({"kind", FieldType::text(whole)});
  return std::move(builder).build();
}

// Runs `body` on the index in `folder`, turning the engine's failures into IndexError.
template <typename Body>
decltype(auto) engine(const fs::path& folder, Body&& body) {
  // The order of the handlers matters. Error comes first so that an IndexError or another worded
  // error thrown inside `body` passes through unchanged; KerrixError comes before std::exception
  // so that its details are used.
  try {
    return body();
  } catch (const Error&) {
    throw;
  } catch (const kerrix::KerrixError& e) {
    throw index_error(e, folder);
  } catch (const std::exception& e) {
    throw index_error(e, folder);
  }
}

bool meta_file_exists(const fs::path& folder) {
  struct stat status {};
  return ::stat((folder / FtsStore::kMetaFileName).c_str(), &status) == 0;
}

// Creates the index folder; one that is a file or cannot be made is an IndexError.
void create_folder(const fs::path& folder) {
  // A file in the folder's place is detected first, to give it the Damaged fault and a clear
  // sentence. A folder that already exists passes through create_directories without an error.
  struct stat status {};
  if (::stat(folder.c_str(), &status) == 0 && !S_ISDIR(status.st_mode)) {
    throw IndexError(IndexFault::Damaged, folder, "its folder is a file, not a folder");
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw index_error(ec.value(), folder, folder);
}

// Reloaded by the store after its own commits only. A reader that follows every change of
// meta.json reloads on a detached watcher thread (also right after it is built), which can
// still be running while a short command exits, and crash it.
kerrix::IndexReader build_reader(const kerrix::Index& index) {
  return kerrix::IndexReaderBuilder(index)
      .reload_policy(kerrix::ReloadPolicy::Manual)
      .num_warming_threads(1)
      .doc_store_cache_num_blocks(100)
      .try_into();
}

// The length of the UTF-8 sequence that a lead byte announces; 0 for a byte that cannot lead.
std::size_t sequence_length(unsigned char lead) {
  // Only the lead byte is judged here; the caller has to check that the sequence fits and that its
  // other bytes are right.
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The text with each character the query grammar gives a meaning to turned into a space.
std::string without_grammar_characters(std::string_view text) {
  // Each character becomes one space, so words it separated stay separate: "vec[i]:x" turns into
  // "vec i  x". The minus sign is not in the list, so an exclusion survives the clean-up.
  constexpr std::string_view kGrammar = "\"()*/:?[\\]^{}~";
  std::string cleaned(text);
  for (char& c : cleaned) {
    if (kGrammar.find(c) != std::string_view::npos) c = ' ';
  }
  return cleaned;
}

std::uint64_t u64_of_key(std::string_view key) {
  std::uint64_t value = 0;
  // The key is read most significant byte first: eight bytes ending in 01 02 give 1 * 256 + 2 =
  // 258.
  for (const char byte : key) value = (value << 8) | static_cast<unsigned char>(byte);
  return value;
}

constexpr std::string_view kLogTarget = "vexdig::fts";

// The text's first `limit` bytes at most, ending before a blank when there is one and never
// inside a UTF-8 sequence.
std::string_view search_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // Here text[end] is the first byte left out, and it exists because the text is longer than the
  // limit.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  // The search includes position `end` itself, so a word that stops exactly at the limit is kept
  // whole. With limit 8, "foo bar bazqux" is cut at the blank at index 7 and gives "foo bar". A
  // blank at index 0 is not used, since that would leave nothing to search.
  const std::size_t blank = text.find_last_of(" \t\r\n", end);
  if (blank != std::string_view::npos && blank > 0) end = blank;
  return text.substr(0, end);
}

// Indexing memory of the writer, shared by its threads.
constexpr std::uint64_t kWriterBudget = 50'000'000;
// How long `release_writer` waits for running merges.
constexpr auto kMergeWait = std::chrono::minutes(1);

}  // namespace

// Members are destroyed in reverse order, so the writer goes before the reader and the index it
// was made from. create and open fill the first four in this order and leave the writer empty.
struct FtsStore::Engine {
  fs::path folder;
  kerrix::Index index;
  kerrix::IndexReader reader;
  Fields fields;
  std::optional<kerrix::IndexWriter> writer;  // after the first change, until released

  // The writer, created on first use. A writer killed before its commit leaves files no
  // segment of meta.json names (a deletes file whose name the next writer's deletes at the
  // same opstamp would need): they go first.
  kerrix::IndexWriter& writing() {
    if (writer) return *writer;
    // The writer comes first: if it cannot be created, the exception leaves before any file is
    // collected. living_files then names the files that have to stay.
    writer.emplace(index, kWriterBudget);
    (void)index.directory().collect_garbage([&] { return index.living_files(); });
    return *writer;
  }

  // The query of a search text: as the grammar reads it, else with the grammar's characters
  // turned into spaces, else as a bag of its words; nothing (no hits) when the text only
  // excludes.
  [[nodiscard]] std::unique_ptr<kerrix::Query> parse(std::string_view text) const {
    // Words without a field name are looked for in content and signature.
    kerrix::QueryParser parser(index.schema(), {fields.content, fields.signature}, index.tokenizers());
    // Words are joined by "or", so a document need not contain all of them.
    parser.set_conjunction_by_default(false);
    if (auto parsed = parser.parse_query(text); parsed.ok()) return std::move(parsed).take();
    auto retried = parser.parse_query(without_grammar_characters(text));
    if (retried.ok()) return std::move(retried).take();
    // A text with nothing but exclusions must not reach the bag of words, which would search for
    // the very words the user wanted left out.
    if (retried.error().is<kerrix::QueryParserError::AllButQueryForbidden>()) return nullptr;
    return bag_of_words(text);
  }

  // The text's tokens under the "default" analyzer, each once, as Should terms of content
  // and signature; nothing for a text without tokens.
  [[nodiscard]] std::unique_ptr<kerrix::Query> bag_of_words(std::string_view text) const {
    std::optional<kerrix::TextAnalyzer> analyzer = index.tokenizers().get("default");
    if (!analyzer) return nullptr;
    // The set drops repeated words, so "a b a" gives two words and, with two fields each, four
    // clauses.
    std::set<std::string> words;
    const std::unique_ptr<kerrix::TokenStream> tokens = analyzer->token_stream(text);
    while (tokens->advance()) words.insert(tokens->token().text);
    std::vector<kerrix::BooleanQuery::Clause> clauses;
    for (const std::string& word : words) {
      for (const kerrix::Field field : {fields.content, fields.signature}) {
        clauses.emplace_back(kerrix::Occur::Should,
                             std::make_unique<kerrix::TermQuery>(kerrix::Term::from_field_text(field, word),
                                                                 kerrix::IndexRecordOption::WithFreqs));
      }
    }
    // Reached with no clauses when the text holds no tokens, such as one of punctuation alone;
    // search then returns no hits.
    if (clauses.empty()) return nullptr;
    return std::make_unique<kerrix::BooleanQuery>(std::move(clauses));
  }
};

// The constructor, moves and destructor are defined here because a unique_ptr can only destroy an
// Engine where that type is complete.
FtsStore::FtsStore(std::unique_ptr<Engine> engine) : engine_(std::move(engine)) {}
FtsStore::FtsStore(FtsStore&&) noexcept = default;
FtsStore& FtsStore::operator=(FtsStore&&) noexcept = default;
FtsStore::~FtsStore() = default;

// Puts a path in double quotes for messages, with control characters, quotes and backslashes
// escaped so that it stays on one line. Valid multi-byte characters are copied as they are.
std::string quoted_path(const fs::path& path) {
  const std::string_view bytes = path.native();
  std::string out = "\"";
  for (std::size_t at = 0; at < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[at]);
    const std::size_t length = sequence_length(byte);
    // A byte that starts no valid sequence is written as \xNN and only that byte is skipped, so
    // the next one gets its own chance to start a character.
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

void FtsStore::remove(const fs::path& store_dir) {
  // The metadata file goes first, so a removal that breaks off later leaves a folder that exists()
  // no longer takes for an index. The rebuild mark goes last and stays if an earlier step failed.
  // Files already missing are not errors, so removing twice works.
  const fs::path folder = store_dir / kFolderName;
  std::error_code ec;
  // A folder that is a file has no meta file to take out first.
  if (!fs::remove(folder / kMetaFileName, ec) && ec == std::errc::not_a_directory) ec.clear();
  if (!ec) fs::remove_all(folder, ec);
  if (!ec) fs::remove(store_dir / kRebuildMarkName, ec);
  if (ec) throw Error(fmt::format("Failed to remove the full-text index at {}: {}", folder.string(), ec.message()));
}

// Append mode creates the mark if needed and leaves an existing one as it is. Its content is not
// used; marked_for_rebuild asks only whether it exists.
void FtsStore::mark_for_rebuild(const fs::path& store_dir) {
  // Best effort: a store that cannot be written is rebuilt by the write that can.
  std::ofstream(store_dir / kRebuildMarkName, std::ios::app);
}

bool FtsStore::marked_for_rebuild(const fs::path& store_dir) {
  struct stat status {};
  return ::stat((store_dir / kRebuildMarkName).c_str(), &status) == 0;
}

// Opens the index when its metadata file exists and builds an empty one otherwise, so existing
// documents are kept.
FtsStore FtsStore::create(const fs::path& store_dir) {
  const fs::path folder = store_dir / kFolderName;
  create_folder(folder);
  const kerrix::Schema schema = store_schema();
  return engine(folder, [&] {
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
    // Default Fields are right in both cases, since the schema was either just set or found equal
    // to store_schema. The reader is built above, before the index is moved from.
    return FtsStore(std::make_unique<Engine>(Engine{folder, std::move(*index), std::move(reader), Fields{}}));
  });
}

FtsStore FtsStore::open(const fs::path& store_dir) {
  const fs::path folder = store_dir / kFolderName;
  // An absent index is a plain Error and not an IndexError, so it carries no fault that would ask
  // for a rebuild.
  if (!meta_file_exists(folder)) throw Error("FTS index not found at " + quoted_path(folder));
  return engine(folder, [&] {
    kerrix::Index index = kerrix::Index::open_in_dir(folder);
    const kerrix::Schema& schema = index.schema();
    Fields fields;
    // Pairs each name with the member to fill, so the field numbers come from the index on disk
    // and not from the defaults.
    for (auto [name, field] : {std::pair{"chunk_id", &fields.chunk_id}, std::pair{"content", &fields.content},
                               std::pair{"path", &fields.path}, std::pair{"signature", &fields.signature},
                               std::pair{"kind", &fields.kind}}) {
      try {
        *field = schema.get_field(name);
      } catch (const kerrix::SchemaError&) {
        // Thrown as Error, so engine() lets this sentence through instead of wording the schema
        // failure its own way.
        throw Error(fmt::format("Missing {} field", name));
      }
    }
    kerrix::IndexReader reader = build_reader(index);
    return FtsStore(std::make_unique<Engine>(Engine{folder, std::move(index), std::move(reader), fields}));
  });
}

// Only adds: an earlier document with the same id stays until delete_chunks removes it, so
// replacing a chunk takes a delete first. Nothing is searchable before commit.
void FtsStore::add_chunk(std::uint32_t chunk_id, std::string_view content, std::string_view path,
                         const std::optional<std::string>& signature, std::string_view kind) {
  engine(engine_->folder, [&] {
    kerrix::IndexWriter& writer = engine_->writing();
    const Fields& fields = engine_->fields;
    kerrix::OwnedDocument document;
    document.add(fields.chunk_id, kerrix::OwnedValue::u64(chunk_id));
    document.add_text(fields.content, content);
    document.add_text(fields.path, path);
    document.add_text(fields.kind, kind);
    // Without a signature the field is left out of the document, not stored as empty text.
    if (signature) document.add_text(fields.signature, *signature);
    (void)writer.add_document(std::move(document));
  });
}

void FtsStore::delete_chunks(std::span<const std::uint32_t> ids) {
  // Returns before writing(), so an empty list does not create a writer.
  if (ids.empty()) return;
  engine(engine_->folder, [&] {
    kerrix::IndexWriter& writer = engine_->writing();
    std::vector<kerrix::Term> terms;
    terms.reserve(ids.size());
    // The ids are widened to 64-bit terms to match the type of the field. All of them go into one
    // query, so the engine gets a single delete operation.
    for (const std::uint32_t id : ids) terms.push_back(kerrix::Term::from_field_u64(engine_->fields.chunk_id, id));
    (void)writer.delete_query(kerrix::TermSetQuery(terms));
  });
}

// Creates the writer ahead of any change, so a failure such as Busy shows before work is done. It
// also lets commit record a sequence number when no chunk changed.
void FtsStore::take_writer() {
  engine(engine_->folder, [&] { (void)engine_->writing(); });
}

void FtsStore::commit(std::optional<std::uint64_t> synced_sequence) {
  // Without a writer nothing is written, not even `synced_sequence`.
  if (!engine_->writer) return;
  engine(engine_->folder, [&] {
    // The commit is split in two because the payload has to be attached between preparing and
    // publishing; it then lands in the metadata together with the changes.
    kerrix::PreparedCommit prepared = engine_->writer->prepare_commit();
    if (synced_sequence) prepared.set_payload(std::to_string(*synced_sequence));
    (void)std::move(prepared).commit();
    // The reader's reload policy is manual, so without this call searches would keep seeing the
    // state before the commit.
    engine_->reader.reload();
  });
}

// Gives running merges a bounded time to end before the writer is destroyed. The next change makes
// a new one through writing().
void FtsStore::release_writer() {
  if (!engine_->writer) return;
  (void)engine_->writer->wait_merging_threads(std::chrono::steady_clock::now() + kMergeWait);
  engine_->writer.reset();
}

// Reads every file of the searchable segments in full and compares checksums, so the cost grows
// with the size of the index. The first bad file ends the check with an IndexError; a normal
// return means that all of them matched.
void FtsStore::verify() const {
  engine(engine_->folder, [&] {
    const kerrix::MmapDirectory files = kerrix::MmapDirectory::open(engine_->folder);
    for (const kerrix::SegmentMeta& segment : engine_->index.searchable_segment_metas()) {
      for (const kerrix::SegmentComponent component : kerrix::kAllSegmentComponents) {
        if (component == kerrix::SegmentComponent::TempStore) continue;
        // A segment without a delete opstamp has no deletes file, and opening one would be
        // reported as damage.
        if (component == kerrix::SegmentComponent::Delete && !segment.delete_opstamp()) continue;
        const fs::path name = segment.relative_path(component);
        std::uint32_t stored = 0;
        kerrix::Crc32 crc;
        // Caught here and not left to engine(), because only this place knows which file was being
        // read.
        try {
          const auto [footer, body] = kerrix::Footer::read_from_end(files.open_read(name));
          stored = footer.crc;
          // The checksum covers the body without the footer, since the footer holds the stored
          // value.
          crc.update(body.read_bytes().as_slice());
        } catch (const std::exception& e) {
          throw index_error(e, engine_->folder, name);
        }
        if (crc.finish() != stored) {
          throw IndexError(IndexFault::Damaged, engine_->folder,
                           fmt::format("its file {} does not match its checksum", name.string()));
        }
      }
    }
  });
}

std::uint64_t FtsStore::num_docs() const {
  // Counts what the reader last loaded; additions and deletions still waiting for commit are not
  // included.
  return engine_->reader.searcher().num_docs();
}

// Collects the ids from the term dictionary of the chunk_id field, without loading stored
// documents.
std::vector<std::uint32_t> FtsStore::chunk_ids() const {
  return engine(engine_->folder, [&] {
    std::vector<std::uint32_t> ids;
    const kerrix::Searcher searcher = engine_->reader.searcher();
    for (const kerrix::SegmentReader& segment : searcher.segment_readers()) {
      if (segment.num_docs() == 0) continue;
      const std::shared_ptr<const kerrix::InvertedIndexReader> inverted = segment.inverted_index(engine_->fields.chunk_id);
      kerrix::TermStreamer terms = inverted->terms().stream();
      while (terms.advance()) {
        if (terms.key().size() != 8) continue;
        // A segment without a bitset has no deletions, so each of its terms belongs to a live
        // document and the postings need not be read.
        bool alive = segment.alive_bitset() == nullptr;
        if (!alive) {
          kerrix::SegmentPostings postings =
              inverted->read_postings_from_terminfo(terms.value(), kerrix::IndexRecordOption::Basic);
          // A deleted document's term can still be in the dictionary, so the id counts only if one
          // of its documents is alive. The loop stops at the first one.
          for (kerrix::DocId doc = postings.doc(); doc != kerrix::TERMINATED && !alive; doc = postings.advance()) {
            alive = segment.is_alive(doc);
          }
        }
        if (alive) ids.push_back(static_cast<std::uint32_t>(u64_of_key(terms.key())));
      }
    }
    // The same id can turn up in several segments. Sorting brings equal ids together, as
    // std::unique needs, and makes the result ascending.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
  });
}

std::optional<std::uint64_t> FtsStore::synced_sequence() const {
  const std::optional<std::string> payload = engine(engine_->folder, [&] { return engine_->index.load_metas().payload; });
  if (!payload) return std::nullopt;
  std::uint64_t sequence = 0;
  const char* end = payload->data() + payload->size();
  const auto [stop, error] = std::from_chars(payload->data(), end, sequence);
  // The payload must be a decimal number from end to end. Text such as "12x", an empty payload or
  // a value too large for 64 bits counts as no sequence, not as an error.
  if (error != std::errc{} || stop != end || payload->empty()) return std::nullopt;
  return sequence;
}

std::vector<FtsHit> FtsStore::search(std::string_view text) const {
  return engine(engine_->folder, [&] {
    std::vector<FtsHit> hits;
    const kerrix::Searcher searcher = engine_->reader.searcher();
    // Only a bounded prefix is parsed, and the warning below tells the user when the rest was
    // ignored.
    const std::string_view read = search_prefix(text, kQueryTextLimit);
    if (read.size() < text.size()) {
      logging::warn(kLogTarget, "The search text has {} bytes; the full-text search read the first {} and ignored the rest.",
                    text.size(), read.size());
    }
    const std::unique_ptr<kerrix::Query> query = engine_->parse(read);
    // No query means that there is nothing to look for, which is an empty result and not an error.
    if (!query) return hits;
    for (const auto& [score, address] : searcher.search(*query, kerrix::TopDocs(kSearchLimit, 0))) {
      const kerrix::OwnedDocument document = searcher.doc(address);
      const auto& values = document.field_values();
      const auto first = std::find_if(values.begin(), values.end(),
                                      [&](const auto& value) { return value.first == engine_->fields.chunk_id; });
      // A hit without a stored chunk id cannot be traced to a chunk and is left out, so fewer than
      // kSearchLimit hits may come back.
      if (first == values.end()) continue;
      if (const std::optional<std::uint64_t> id = first->second.as_u64()) {
        // add_chunk widened the id from 32 bits, so narrowing it here gives the same number back.
        hits.push_back({static_cast<std::uint32_t>(*id), score});
      }
    }
    return hits;
  });
}

}  // namespace vexdig::fts
