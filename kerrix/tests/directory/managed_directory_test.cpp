/*
 * Tests the directory wrapper that keeps a list of created files in .managed.json and puts a
 * footer on what it writes. Most tests write through the wrapper and then look at the folder
 * directly with TempDir or a plain MmapDirectory, to see what really reached the disk. Others
 * plant a prepared file first and check how the wrapper reads or refuses it. The list is loaded by
 * wrap and saved again when a new name is registered, so a second wrapper on the same folder sees
 * the earlier names.
 */
#include "kerrix/directory/managed_directory.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "kerrix/directory/directory_error.h"
#include "kerrix/directory/footer.h"
#include "kerrix/directory/mmap_directory.h"
#include "kerrix/kerrix_error.h"
#include "kerrix_common/endian.h"
#include "test_support/temp_dir.h"
#include "test_writers.h"

namespace kerrix {
namespace {

namespace fs = std::filesystem;

// The length is passed explicitly, so zero bytes in the content do not cut the string short.
std::string text(const kerrix_common::OwnedBytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.len()};
}

// Wrapping reads .managed.json at once, so a damaged list makes this helper throw KerrixError
// before any file is touched.
ManagedDirectory managed(const fs::path& folder) {
  return ManagedDirectory::wrap(std::make_unique<MmapDirectory>(MmapDirectory::open(folder)));
}

// The file is complete only after terminate, which adds the footer; without it a later read
// through the wrapper would find no valid trailer.
void write_file(const Directory& directory, const fs::path& path, std::string_view content) {
  WritePtr out = directory.open_write(path);
  out.write_all(content);
  out.terminate();
}

TEST(ManagedDirectoryTest, RecordsCreatedFilesInManagedJson) {
  test_support::TempDir dir;
  const ManagedDirectory directory = managed(dir.path());
  write_file(directory, "b.idx", "x");
  // A name that starts with a dot is written but not registered, so ".x" is missing from the list
  // checked below.
  write_file(directory, ".x", "hidden");
  const std::string_view meta = "{}";
  directory.atomic_write("meta.json", {reinterpret_cast<const uint8_t*>(meta.data()), meta.size()});
  write_file(directory, "a.idx", "y");
  // The names come out sorted, not in creation order (b.idx, meta.json, a.idx), and the file ends
  // with a newline. An atomic write registers its path as well.
  EXPECT_EQ(dir.read(".managed.json"), "[\"a.idx\",\"b.idx\",\"meta.json\"]\n");
  EXPECT_EQ(directory.managed_paths(), (std::set<fs::path>{"a.idx", "b.idx", "meta.json"}));

  // A second index on the folder reads the set back; deletes keep names until collected.
  const ManagedDirectory reopened = managed(dir.path());
  reopened.delete_file("a.idx");
  // Deletion removes the file but neither the name in memory nor the one in the saved list.
  EXPECT_EQ(reopened.managed_paths().count("a.idx"), 1u);
  EXPECT_EQ(dir.read(".managed.json"), "[\"a.idx\",\"b.idx\",\"meta.json\"]\n");
}

TEST(ManagedDirectoryTest, FootersAreAddedOnWriteAndCheckedAndStrippedOnRead) {
  test_support::TempDir dir;
  const ManagedDirectory directory = managed(dir.path());
  write_file(directory, "seg.store", "stored bytes");
  EXPECT_EQ(text(directory.open_read("seg.store").read_bytes()), "stored bytes");
  // The handle reports the 12 bytes of the body, so callers that work with offsets do not see the
  // footer.
  EXPECT_EQ(directory.get_file_handle("seg.store")->len(), 12u);

  const std::string raw = dir.read("seg.store");
  const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>("stored bytes"), 12));
  const std::string record = Footer{kEngineVersion, crc}.to_json();
  // The last 8 bytes are copied from the file itself, so this line proves just the body and the
  // record. The two checks after it cover the length and the magic.
  EXPECT_EQ(raw, "stored bytes" + record + raw.substr(raw.size() - 8));
  EXPECT_EQ(kerrix_common::load_u32_le(reinterpret_cast<const uint8_t*>(raw.data()) + raw.size() - 8), record.size());
  // The explicit size 4 is needed because the literal contains zero bytes, at which a plain
  // conversion would stop.
  EXPECT_EQ(raw.substr(raw.size() - 4), std::string("\x39\x05\x00\x00", 4));
}

TEST(ManagedDirectoryTest, BadFootersAreOpenReadErrors) {
  test_support::TempDir dir;
  // Written past the wrapper, so no footer is added, and the last 4 bytes are ordinary text
  // instead of the magic.
  dir.write("plain", "no footer at all");
  const ManagedDirectory directory = managed(dir.path());
  try {
    (void)directory.open_read("plain");
    FAIL();
  } catch (const OpenReadError& error) {
    EXPECT_EQ(error.kind(), OpenReadError::Kind::IoError);
    EXPECT_EQ(error.path(), "plain");
  }
  EXPECT_THROW((void)directory.get_file_handle("plain"), OpenReadError);

  // A footer naming index format 3.
  std::string old = "body";
  // Format 3 is just below the oldest accepted one. The record is well formed, so parsing succeeds
  // and the refusal comes from the version check.
  const std::string record = Footer{Version{0, 15, 0, 3}, 0}.to_json();
  old += record;
  uint8_t trailer[8];
  kerrix_common::store_le<uint32_t>(trailer, static_cast<uint32_t>(record.size()));
  kerrix_common::store_le<uint32_t>(trailer + 4, Footer::kMagic);
  old.append(reinterpret_cast<const char*>(trailer), 8);
  dir.write("old", old);
  try {
    (void)directory.open_read("old");
    FAIL();
  } catch (const OpenReadError& error) {
    EXPECT_EQ(error.kind(), OpenReadError::Kind::IncompatibleIndex);
    EXPECT_EQ(error.incompatibility().index_version.minor, 15u);
  }
}

TEST(ManagedDirectoryTest, OnlyTheFirstRegistrationSyncsTheFolder) {
  test_support::TempDir dir;
  // The wrapper takes ownership of the recording directory, so the counters are reached through
  // this shared record.
  auto record = std::make_shared<testing::RecordingDirectory::Record>();
  const ManagedDirectory directory = ManagedDirectory::wrap(std::make_unique<testing::RecordingDirectory>(
      std::make_unique<MmapDirectory>(MmapDirectory::open(dir.path())), record));
  write_file(directory, ".hidden", "");
  // A dot name is not registered, so the folder is not synced on its account, and the next file is
  // still the first registration.
  EXPECT_EQ(record->syncs, 0);
  write_file(directory, "a", "");
  EXPECT_EQ(record->syncs, 1);
  write_file(directory, "b", "");
  EXPECT_EQ(record->syncs, 1);
}

TEST(ManagedDirectoryTest, SecondWriterOfANameChangesNothingAndIsRefused) {
  test_support::TempDir dir;
  const ManagedDirectory directory = managed(dir.path());
  WritePtr first = directory.open_write("a");
  // The first writer is still open, yet its name is already in the list, so the refused attempt
  // has to leave these bytes as they are.
  const std::string saved = dir.read(".managed.json");
  try {
    (void)directory.box_clone()->open_write("a");
    FAIL();
  } catch (const OpenWriteError& error) {
    EXPECT_EQ(error.kind(), OpenWriteError::Kind::FileAlreadyExists);
  }
  EXPECT_EQ(dir.read(".managed.json"), saved);
}

TEST(ManagedDirectoryTest, WrapReadsTheManagedList) {
  const std::pair<std::string, std::set<fs::path>> readable[] = {
      {"[]", {}},
      {" [\"a\",\"a\",\"b\"] \n", {"a", "b"}},
  };
  for (const auto& [content, paths] : readable) {
    test_support::TempDir dir;
    dir.write(".managed.json", content);
    const ManagedDirectory directory = managed(dir.path());
    EXPECT_EQ(directory.managed_paths(), paths) << content;
  }
  // In turn: an object, a number, an unclosed array, an element that is not a string, and text
  // after the array.
  for (const std::string content : {"{}", "7", "[\"a\"", "[1]", "[] x"}) {
    test_support::TempDir dir;
    dir.write(".managed.json", content);
    try {
      (void)managed(dir.path());
      ADD_FAILURE() << content;
    } catch (const KerrixError& error) {
      EXPECT_EQ(error.kind(), KerrixError::Kind::DataCorruption) << content;
      EXPECT_EQ(error.data_corruption_payload()->filepath, fs::path(".managed.json"));
      // rfind with position 0 tests for a prefix, which leaves the parser's own wording after it
      // free to vary.
      EXPECT_EQ(error.message().rfind("Data corrupted: 'Data corruption (in file `\".managed.json\"`): Managed file "
                                      "cannot be deserialized: ",
                                      0),
                0u)
          << error.message();
    }
  }
}

TEST(ManagedDirectoryTest, DuplicateNamesAreSavedOnce) {
  test_support::TempDir dir;
  dir.write(".managed.json", "[\"a\",\"a\"]");
  const ManagedDirectory directory = managed(dir.path());
  write_file(directory, "b", "");
  // The repeated "a" is dropped when registering "b" rewrites the whole list from the set.
  EXPECT_EQ(dir.read(".managed.json"), "[\"a\",\"b\"]\n");
}

TEST(ManagedDirectoryTest, ReadThroughTheWrappedDirectoryEndsWithTheFooter) {
  test_support::TempDir dir;
  const ManagedDirectory directory = managed(dir.path());
  write_file(directory, "f", "abc");
  const MmapDirectory plain = MmapDirectory::open(dir.path());
  // The plain directory returns the raw file, footer included, so the test has to split it here.
  const auto [footer, body] = Footer::read_from_end(plain.open_read("f"));
  EXPECT_EQ(text(body.read_bytes()), "abc");
  EXPECT_EQ(footer.version, kEngineVersion);
}

}  // namespace
}  // namespace kerrix
