/*
 * Drives an index through its folder on disk: building it, opening it, saving and loading
 * meta.json, and writing and reading segment files. Most tests create an index in a temporary
 * folder, change it through one Index object and look again through a second one opened on the
 * same path, so the state has to travel through the files. The reader tests skip creation and put
 * a handwritten meta.json into an empty folder instead. Failures are caught as KerrixError values,
 * whose kind and text are then compared.
 */
#include "kerrix/index/index.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kerrix/directory/directory_lock.h"
#include "kerrix/directory/mmap_directory.h"
#include "kerrix/index/segment.h"
#include "log_capture.h"
#include "project_schema.h"
#include "test_support/temp_dir.h"
#include "test_paths.h"

namespace kerrix {
namespace {

namespace fs = std::filesystem;
using testing_support::take_log_records;

std::unique_ptr<Directory> mmap(const fs::path& folder) {
  return std::make_unique<MmapDirectory>(MmapDirectory::open(folder));
}

Index create(const fs::path& folder, IndexSettings settings = {}) {
  return IndexBuilder().set_schema(testing_support::project_schema()).set_settings(settings).create(mmap(folder));
}

std::set<std::string> folder_entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

KerrixError error_of(const std::function<void()>& body) {
  try {
    body();
  } catch (const KerrixError& error) {
    return error;
  }
  ADD_FAILURE() << "no error";
  return KerrixError::internal_error("no error");
}

// The comment of the DataCorruption that loading `text` as meta.json gives, or "loaded".
std::string load_failure(const std::string& text) {
  // The folder holds nothing but meta.json, so opening must also work without a .managed.json.
  test_support::TempDir dir;
  dir.write("meta.json", text);
  try {
    (void)Index::open_in_dir(dir.path());
  } catch (const KerrixError& error) {
    EXPECT_EQ(error.kind(), KerrixError::Kind::DataCorruption) << error.debug_string();
    EXPECT_EQ(error.data_corruption_payload()->filepath, fs::path("meta.json"));
    // Only the comment is returned because the kind and the path are the same for each text and
    // are checked here once.
    return error.data_corruption_payload()->comment;
  }
  return "loaded";
}

// For texts that must be accepted: an exception is not caught and fails the calling test. The
// returned record is used after both the index and the folder are gone.
IndexMeta load_text(const std::string& text) {
  test_support::TempDir dir;
  dir.write("meta.json", text);
  return Index::open_in_dir(dir.path()).load_metas();
}

// `settings` is either empty or a whole member with its trailing comma and space, such as
// `"index_settings": {}, `, because it is pasted directly before `"segments"`.
std::string meta_text(std::string_view settings, std::string_view segments = "[]") {
  return fmt::format(R"({{{}"segments": {}, "schema": [], "opstamp": 5}})", settings, segments);
}

TEST(IndexTest, NewIndexWritesTheGoldenMetaFileAndNothingElse) {
  test_support::TempDir dir;
  (void)create(dir.path());
  EXPECT_EQ(dir.read("meta.json"), test_support::read_file(fs::path(KERRIX_INDEX_FIXTURES) / "new_index_meta.json"));
  struct stat info {};
  ASSERT_EQ(::stat((dir.path() / "meta.json").c_str(), &info), 0);
  // The mask drops the file type bits. What remains must be read and write for the owner and
  // nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(folder_entries(dir.path()), (std::set<std::string>{".managed.json", "meta.json"}));
  // The list of managed files names meta.json but not itself.
  EXPECT_EQ(dir.read(".managed.json"), "[\"meta.json\"]\n");

  const Index opened = Index::open_in_dir(dir.path());
  EXPECT_EQ(opened.schema(), testing_support::project_schema());
  EXPECT_EQ(opened.settings(), IndexSettings{});
  EXPECT_TRUE(opened.searchable_segment_metas().empty());
  EXPECT_EQ(opened.load_metas().opstamp, 0u);
}

TEST(IndexTest, SavedMetasRoundTripWithSegmentsAndPayload) {
  test_support::TempDir dir;
  const Index index = create(dir.path(), {.docstore_compression = Compressor::None, .docstore_blocksize = 4096});
  IndexMeta meta = index.load_metas();
  const Segment first = index.new_segment().with_max_doc(5);
  // Two records of the same segment, one without deletes and one with 2 of its 5 docs deleted at
  // opstamp 57, so both forms of `deletes` end up in the file.
  meta.segments = {first.meta(), first.meta().with_delete_meta(2, 57)};
  meta.opstamp = 60;
  meta.payload = "commit \"one\"";
  save_metas(meta, index.directory());
  const std::string text = dir.read("meta.json");
  EXPECT_EQ(text.back(), '\n');
  // Six spaces are three levels of two: the root object, the segments array and the segment
  // object. The id is written with hyphens here, unlike in file names.
  EXPECT_NE(text.find("\n      \"segment_id\": \"" + first.id().hyphenated_string() + "\",\n"), std::string::npos);
  EXPECT_NE(text.find("\"deletes\": null"), std::string::npos);
  const IndexMeta again = Index::open_in_dir(dir.path()).load_metas();
  // The records in `meta` still include the temporary store and the reloaded ones do not, so this
  // equality holds only because that flag is left out of the comparison.
  EXPECT_EQ(again, meta);
}

TEST(IndexTest, ListFilesHasTheTemporaryStoreOnlyUntilAReload) {
  test_support::TempDir dir;
  const Index index = create(dir.path());
  const Segment segment = index.new_segment().with_max_doc(3);
  // One file for each of the eight components, the temporary store included.
  EXPECT_EQ(segment.meta().list_files().size(), 8u);
  IndexMeta meta = index.load_metas();
  meta.segments = {segment.meta()};
  save_metas(meta, index.directory());
  const std::vector<SegmentMeta> reloaded = Index::open_in_dir(dir.path()).searchable_segment_metas();
  ASSERT_EQ(reloaded.size(), 1u);
  EXPECT_EQ(reloaded[0].list_files().size(), 7u);
  // The reload made its own records in the inventory of another Index, so the flag of the original
  // segment is untouched.
  EXPECT_EQ(segment.meta().list_files().size(), 8u);
}

TEST(IndexTest, ReaderTable) {
  const std::string id = "0123abcd-4567-49ef-8123-456789abcdef";
  EXPECT_EQ(load_text(meta_text("")).index_settings, IndexSettings{});
  // Column 96 is the length of the whole text, that is its closing brace, and not the place where
  // `zstd` stands. The content is quoted with its own quotes escaped.
  EXPECT_EQ(load_failure(meta_text(R"("index_settings": {"docstore_compression": "zstd"}, )")),
            "Meta file cannot be deserialized. Error(\"unsupported variant `zstd`, please enable Kerrix's "
            "`zstd-compression` feature\", line: 1, column: 96). Content: \"{\\\"index_settings\\\": "
            "{\\\"docstore_compression\\\": \\\"zstd\\\"}, \\\"segments\\\": [], \\\"schema\\\": [], "
            "\\\"opstamp\\\": 5}\"");
  // Variant names are matched by exact case, so `Lz4` is not taken for `lz4`.
  EXPECT_NE(load_failure(meta_text(R"("index_settings": {"docstore_compression": "Lz4"}, )"))
                .find("unknown variant `Lz4`, expected `none` or `lz4`"),
            std::string::npos);
  EXPECT_NE(
      load_failure(R"({"segments": [], "schema": [], "opstamp": 1, "opstamp": 2})").find("duplicate field `opstamp`"),
      std::string::npos);
  // Upper case and the form without hyphens are both read, and both print as the same lower case
  // id.
  for (const std::string& form :
       {std::string("0123ABCD-4567-49EF-8123-456789ABCDEF"), std::string("0123abcd456749ef8123456789abcdef")}) {
    const IndexMeta meta = load_text(meta_text("", fmt::format(R"([{{"segment_id": "{}", "max_doc": 2}}])", form)));
    ASSERT_EQ(meta.segments.size(), 1u);
    EXPECT_EQ(meta.segments[0].id().hyphenated_string(), id);
    EXPECT_FALSE(meta.segments[0].includes_temp_doc_store());
  }
  // The array form lists fields by position and may stop early. The settings are sort field,
  // compression and dedicated thread, with the block size left to its default; the segment is id,
  // max_doc 4, then 1 deleted doc at opstamp 3.
  const IndexMeta as_array = load_text(fmt::format(R"([[null, "none", false], [["{}", 4, [1, 3]]], [], 9])", id));
  EXPECT_EQ(as_array.opstamp, 9u);
  EXPECT_EQ(as_array.index_settings.docstore_compression, Compressor::None);
  EXPECT_FALSE(as_array.index_settings.docstore_compress_dedicated_thread);
  EXPECT_EQ(as_array.segments.at(0).num_deleted_docs(), 1u);
}

TEST(IndexTest, MetaFileThatIsNotUtf8GivesOneErrorLine) {
  // Throws away the records gathered so far, so that lines from earlier tests do not count below.
  take_log_records();
  // The byte 0xff never occurs in UTF-8. The brace after it is no hex digit, so it ends the
  // escape.
  EXPECT_EQ(load_failure("{\"segments\": \xff}"), "Meta file does not contain valid utf8 file.");
  std::vector<std::string> errors;
  // Lines of other levels are ignored; the test demands exactly one error line, not a silent log.
  for (const auto& record : take_log_records()) {
    if (record.starts_with("ERROR")) errors.push_back(record);
  }
  EXPECT_EQ(errors, (std::vector<std::string>{"ERROR kerrix::index::index: Meta data is not valid utf8."}));
}

TEST(IndexTest, MetaFileThatIsNotJsonQuotesTheReaderErrorAndTheText) {
  const std::string comment = load_failure("{\n  \"segments\": nope\n}");
  EXPECT_TRUE(comment.starts_with("Meta file cannot be deserialized. Error(\"")) << comment;
  // The line is fixed at 2, where `nope` stands, but the column is left open.
  EXPECT_NE(comment.find("\", line: 2, column: "), std::string::npos) << comment;
  EXPECT_TRUE(comment.ends_with("). Content: \"{\\n  \\\"segments\\\": nope\\n}\"")) << comment;
}

TEST(IndexTest, OpeningFailures) {
  test_support::TempDir dir;
  // An existing folder without meta.json and a folder that does not exist must give different
  // kinds of error.
  const KerrixError no_meta = error_of([&] { (void)Index::open_in_dir(dir.path()); });
  EXPECT_EQ(no_meta.kind(), KerrixError::Kind::OpenReadError);
  EXPECT_TRUE(no_meta.message().starts_with("Failed to open file for read: '")) << no_meta.message();
  EXPECT_EQ(error_of([&] { (void)Index::open_in_dir(dir.path() / "missing"); }).kind(),
            KerrixError::Kind::OpenDirectoryError);
  // A failed open must leave no trace, not even a .managed.json.
  EXPECT_TRUE(folder_entries(dir.path()).empty());
}

TEST(IndexTest, BuilderValidationComesBeforeAnyWrite) {
  struct Case {
    std::optional<Schema> schema;
    IndexSettings settings;
    std::string text;
  };
  const Schema schema = testing_support::project_schema();
  // The cases are an absent schema, a sort field the schema lacks, a sort field that exists but is
  // not fast, and the block size 2^31 = 2147483648, the first value over the limit.
  const std::vector<Case> cases{
      {std::nullopt, {}, "no schema passed"},
      {schema, {.sort_by_field = IndexSortByField{"size", Order::Asc}}, "Field to sort index size not found in schema"},
      {schema,
       {.sort_by_field = IndexSortByField{"chunk_id", Order::Desc}},
       "Field chunk_id is no fast field. Field needs to be a single value fast field to be used to sort an index"},
      {schema,
       {.docstore_blocksize = uint64_t{1} << 31},
       "docstore_blocksize 2147483648 is too large: a block must be smaller than 2^31 bytes"},
  };
  for (const Case& c : cases) {
    // A fresh folder for each case, so the emptiness check below speaks for that case alone.
    test_support::TempDir dir;
    IndexBuilder builder;
    if (c.schema) builder.set_schema(*c.schema);
    builder.set_settings(c.settings);
    const KerrixError error = error_of([&] { (void)builder.create(mmap(dir.path())); });
    EXPECT_EQ(error.kind(), KerrixError::Kind::InvalidArgument);
    EXPECT_EQ(*error.text(), c.text);
    EXPECT_TRUE(folder_entries(dir.path()).empty()) << c.text;
  }
  EXPECT_EQ(error_of([] { (void)IndexBuilder().get_expect_schema(); }).debug_string(),
            "IndexBuilderMissingArgument(\"schema\")");
}

TEST(IndexTest, SortedIndexWithAFastFieldIsAccepted) {
  // Builds its own schema because the sort field has to be a fast field, which chunk_id of the
  // project schema is not.
  SchemaBuilder builder;
  builder.add_field({"rank", FieldType::u64({.fast = true})});
  test_support::TempDir dir;
  const IndexSettings settings{.sort_by_field = IndexSortByField{"rank", Order::Desc}};
  (void)IndexBuilder().set_schema(std::move(builder).build()).set_settings(settings).create(mmap(dir.path()));
  EXPECT_EQ(Index::open_in_dir(dir.path()).settings(), settings);
}

TEST(IndexTest, SearchableSegmentsFollowAMetaFileRewrittenByAnotherProcess) {
  test_support::TempDir dir;
  const Index index = create(dir.path());
  EXPECT_TRUE(index.searchable_segments().empty());
  // Generated before the fork, so that the parent knows the id the child will commit.
  const SegmentId id = SegmentId::generate_random();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child opens the folder anew and shares nothing with the parent but the files. It leaves
  // through _exit, which skips destructors and the rest of the test run; otherwise the child would
  // clean up the temporary folder the parent still needs.
  if (child == 0) {
    const Index other = Index::open_in_dir(dir.path());
    IndexMeta meta = other.load_metas();
    meta.segments = {other.inventory().new_segment_meta(id, 11)};
    meta.opstamp = 12;
    save_metas(meta, other.directory());
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Zero means a normal exit with code 0, since a signal or another exit code would set bits in
  // the status.
  ASSERT_EQ(status, 0);
  // `index` was created before the child's commit and is not reopened, so this call has to read
  // meta.json again.
  const std::vector<Segment> segments = index.searchable_segments();
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].id(), id);
  EXPECT_EQ(segments[0].meta().max_doc(), 11u);
  EXPECT_EQ(index.load_metas().opstamp, 12u);
}

TEST(IndexTest, SegmentFilesGoThroughTheManagedDirectory) {
  test_support::TempDir dir;
  const Index index = create(dir.path());
  const Segment segment = index.new_segment();
  WritePtr out = segment.open_write(SegmentComponent::Terms);
  out.write_all(std::string_view("terms"));
  out.terminate();
  const auto body = segment.open_read(SegmentComponent::Terms).read_bytes();
  // Only the five bytes written come back, so whatever terminate adds to the file is not part of
  // the body.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(body.data()), body.len()), "terms");
  EXPECT_EQ(index.directory().managed_paths().count(segment.meta().relative_path(SegmentComponent::Terms)), 1u);
  // A component can be written once; a second open is refused instead of overwriting the file.
  const KerrixError again = error_of([&] { (void)segment.open_write(SegmentComponent::Terms); });
  ASSERT_EQ(again.kind(), KerrixError::Kind::OpenWriteError);
  EXPECT_EQ(again.open_write_error()->kind(), OpenWriteError::Kind::FileAlreadyExists);
  EXPECT_EQ(error_of([&] { (void)segment.open_read(SegmentComponent::Store); }).kind(),
            KerrixError::Kind::OpenReadError);
}

TEST(IndexTest, CopiesShareTheInventoryAndTheExecutor) {
  test_support::TempDir dir;
  const Index index = create(dir.path());
  const Index copy = index;
  const Segment segment = copy.new_segment();
  // The segment was made through the copy but is listed by the original. `segment` must stay alive
  // for this, as the inventory lists only records still in use.
  ASSERT_EQ(index.list_all_segment_metas().size(), 1u);
  EXPECT_EQ(index.list_all_segment_metas()[0], segment.meta());
  // Compares addresses: the copies must use the very same executor object, not an equal one.
  EXPECT_EQ(&index.search_executor(), &copy.search_executor());
  EXPECT_EQ(index.living_files(), segment.meta().list_files());
}

}  // namespace
}  // namespace kerrix
