/*
 * Tests the directory that serves files from disk through memory mappings. They cover path
 * handling on open, the sharing and lifetime of mappings, the path and kind each failure reports,
 * and the durability of atomic writes. Clones share mappings, and a mapping lives as long as some
 * OwnedBytes refers to it, so several tests depend on exactly when a result is released. The last
 * test runs a helper program under strace, because the order of sync calls cannot be seen from the
 * resulting files.
 */
#include "kerrix/directory/mmap_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <sstream>

#include "kerrix/directory/directory_error.h"
#include "test_support/run_command.h"
#include "test_support/temp_dir.h"
#include "test_paths.h"

namespace kerrix {
namespace {

using kerrix_common::IoError;
namespace fs = std::filesystem;

std::string text(const kerrix_common::OwnedBytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.len()};
}

// The span borrows the characters, so the text must outlive the call; the callers here pass
// literals.
std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Returns a copy of the expected exception so that its fields can be checked afterwards. Another
// exception type passes through, and a body that does not throw ends in the runtime_error below;
// both fail the test.
template <typename Error, typename Body>
Error error_of(Body&& body) {
  try {
    body();
  } catch (const Error& error) {
    return error;
  }
  throw std::runtime_error("expected an error");
}

TEST(MmapDirectoryTest, OpenRefusesMissingFoldersAndFilesWithThePathGiven) {
  test_support::TempDir dir;
  dir.write("file", "x");
  // Shortened as plain text, "nope/.." would be the existing folder. It must be resolved on disk,
  // where "nope" is missing, and the error keeps the path as it was given.
  const auto missing = error_of<OpenDirectoryError>([&] { (void)MmapDirectory::open(dir.path() / "nope/.."); });
  EXPECT_EQ(missing.kind(), OpenDirectoryError::Kind::DoesNotExist);
  EXPECT_EQ(missing.path(), dir.path() / "nope/..");
  const auto file = error_of<OpenDirectoryError>([&] { (void)MmapDirectory::open(dir.path() / "file"); });
  EXPECT_EQ(file.kind(), OpenDirectoryError::Kind::NotADirectory);
  EXPECT_EQ(file.message(), "Path exists but is not a directory: '" + (dir.path() / "file").string() + "'.");

  dir.mkdir("a/b");
  const MmapDirectory opened = MmapDirectory::open(dir.path() / "a/b/..");
  // On success the root is stored in resolved form: "a/b/.." becomes "a".
  EXPECT_EQ(opened.root_path(), dir.path() / "a");
  EXPECT_EQ(opened.debug_string(), "MmapDirectory(\"" + (dir.path() / "a").string() + "\")");
}

TEST(MmapDirectoryTest, WrittenFilesReadBack) {
  test_support::TempDir dir;
  const MmapDirectory directory = MmapDirectory::open(dir.path());
  WritePtr out = directory.open_write("a.bin");
  std::string content;
  // The numbers 0 to 4999 give 10 + 180 + 2,700 + 16,000 = 18,890 characters.
  for (int i = 0; i < 5000; ++i) content += std::to_string(i);  // more than one buffer
  out.write_all(content);
  out.terminate();
  EXPECT_EQ(text(directory.open_read("a.bin").read_bytes()), content);
  EXPECT_TRUE(directory.exists("a.bin"));
  EXPECT_FALSE(directory.exists("b.bin"));
}

TEST(MmapDirectoryTest, MappingsAreSharedWhileAliveAndRemappedAfterRelease) {
  test_support::TempDir dir;
  dir.write("a", "first");
  const MmapDirectory directory = MmapDirectory::open(dir.path());
  auto first = directory.open_read("a").read_bytes();
  const auto second = directory.box_clone()->open_read("a").read_bytes();
  // Equal addresses prove that the clone reuses the existing mapping; equal content would not show
  // that.
  EXPECT_EQ(first.data(), second.data());

  // A replaced or deleted file keeps serving the mapping still in use.
  fs::remove(dir.path() / "a");
  dir.write("a", "second!");
  EXPECT_EQ(text(directory.open_read("a").read_bytes()), "first");
  // Drops one of the two references taken above. The other one must keep the mapping valid on its
  // own.
  first = {};
  EXPECT_EQ(text(second), "first");
}

TEST(MmapDirectoryTest, ReleasedMappingsAreMappedAgain) {
  test_support::TempDir dir;
  dir.write("a", "first");
  const MmapDirectory directory = MmapDirectory::open(dir.path());
  { const auto bytes = directory.open_read("a").read_bytes(); }
  fs::remove(dir.path() / "a");
  dir.write("a", "second!");
  // No reference was left after the inner scope, so the stale mapping must not be reused and the
  // new file is mapped.
  EXPECT_EQ(text(directory.open_read("a").read_bytes()), "second!");
}

TEST(MmapDirectoryTest, ZeroLengthFilesAreNeverMapped) {
  test_support::TempDir dir;
  dir.write("empty", "");
  const MmapDirectory directory = MmapDirectory::open(dir.path());
  // The second round checks that the first open left nothing behind that changes the result.
  // Mapping zero bytes is an error in mmap, so empty files need their own path.
  for (int i = 0; i < 2; ++i) {
    const auto bytes = directory.open_read("empty").read_bytes();
    EXPECT_TRUE(bytes.is_empty());
    EXPECT_EQ(bytes.owner_use_count(), 0);  // static empty bytes, no mapping
  }
}

TEST(MmapDirectoryTest, ErrorsReportThePathFormOfEachOperation) {
  test_support::TempDir dir;
  dir.write("file", "x");
  const MmapDirectory directory = MmapDirectory::open(dir.path());
  const fs::path full = dir.path() / "missing";

  const auto handle = error_of<OpenReadError>([&] { (void)directory.get_file_handle("missing"); });
  EXPECT_EQ(handle.kind(), OpenReadError::Kind::FileDoesNotExist);
  // Opening a file for reading reports the full path, while atomic_read, delete_file, exists and
  // open_write report the path as the caller passed it.
  EXPECT_EQ(handle.path(), full);
  EXPECT_EQ(handle.message(), "Files does not exist: \"" + full.string() + "\"");
  EXPECT_EQ(error_of<OpenReadError>([&] { (void)directory.open_read("missing"); }).path(), full);

  const auto atomic = error_of<OpenReadError>([&] { (void)directory.atomic_read("missing"); });
  EXPECT_EQ(atomic.kind(), OpenReadError::Kind::FileDoesNotExist);
  EXPECT_EQ(atomic.path(), "missing");

  const auto removed = error_of<DeleteError>([&] { directory.delete_file("missing"); });
  EXPECT_EQ(removed.kind(), DeleteError::Kind::FileDoesNotExist);
  EXPECT_EQ(removed.path(), "missing");

  // A parent that is a regular file is an I/O error, not "does not exist".
  const auto exists = error_of<OpenReadError>([&] { (void)directory.exists("file/child"); });
  EXPECT_EQ(exists.kind(), OpenReadError::Kind::IoError);
  EXPECT_EQ(exists.path(), "file/child");
  const auto opened = error_of<OpenReadError>([&] { (void)directory.get_file_handle("file/child"); });
  EXPECT_EQ(opened.kind(), OpenReadError::Kind::IoError);
  EXPECT_EQ(opened.path(), dir.path() / "file/child");

  const auto write = error_of<OpenWriteError>([&] { (void)directory.open_write("file/child"); });
  EXPECT_EQ(write.kind(), OpenWriteError::Kind::IoError);
  EXPECT_EQ(write.path(), "file/child");
}

TEST(MmapDirectoryTest, OpenWriteCreatesTheFileAtOnce) {
  test_support::TempDir dir;
  const MmapDirectory directory = MmapDirectory::open(dir.path());
  WritePtr first = directory.open_write("a");
  EXPECT_TRUE(fs::exists(dir.path() / "a"));
  // The first writer has neither written nor terminated, yet the name is already taken: creation
  // is exclusive from the moment open_write returns.
  const auto second = error_of<OpenWriteError>([&] { (void)directory.open_write("a"); });
  EXPECT_EQ(second.kind(), OpenWriteError::Kind::FileAlreadyExists);
  EXPECT_EQ(second.message(), "File already exists: 'a'");
  directory.delete_file("a");
  EXPECT_FALSE(directory.exists("a"));
}

TEST(MmapDirectoryTest, AtomicWriteReplacesWithMode0600AndLeavesNoTemporaryFile) {
  test_support::TempDir dir;
  dir.write("meta.json", "old");
  // Starting from mode 0777 shows that the final 0600 belongs to the replacement file and is not
  // inherited from the old one.
  fs::permissions(dir.path() / "meta.json", fs::perms::all);
  const MmapDirectory directory = MmapDirectory::open(dir.path());
  directory.atomic_write("meta.json", bytes_of("new content"));
  const auto content = directory.atomic_read("meta.json");
  EXPECT_EQ(std::string(content.begin(), content.end()), "new content");
  struct stat status {};
  ASSERT_EQ(::stat((dir.path() / "meta.json").c_str(), &status), 0);
  // The mask drops the file type bits, so just the permissions are compared.
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  // A failed write (the target is a folder) leaves no temporary file either.
  dir.mkdir("folder/inside");
  EXPECT_THROW(directory.atomic_write("folder", bytes_of("x")), IoError);
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_NE(entry.path().filename().string().rfind(".tmp", 0), 0u) << entry.path();
  }
}

// The system calls of one atomic write, traced: the temporary file is synced before the
// rename, and the folder after it.
TEST(MmapDirectoryTest, AtomicWriteSyncsTheFileBeforeAndTheFolderAfterTheRename) {
  if (test_support::run_command({"strace", "-V"}).status != 0) GTEST_SKIP() << "strace is not installed";
  test_support::TempDir dir;
  const auto traced = test_support::run_command({"strace", "-f", "-e", "trace=fsync,rename,renameat,renameat2,openat",
                                                 KERRIX_ATOMIC_WRITE_TOOL, dir.path().string(), "meta.json", "{}"},
                                                // LeakSanitizer cannot run under ptrace (sanitizer builds).
                                                {.env = {{"ASAN_OPTIONS", "detect_leaks=0"}}});
  ASSERT_EQ(traced.status, 0) << traced.err;
  // strace prints its trace to standard error, so the calls are parsed from there.
  std::istringstream lines(traced.err);
  std::vector<std::string> calls;
  // Descriptor numbers are reused after close, so a later open overwrites the entry and an fsync
  // is matched to the latest owner.
  std::map<std::string, std::string> opened;  // descriptor -> path
  for (std::string line; std::getline(lines, line);) {
    if (line.find("openat(") != std::string::npos && line.find(dir.path().string()) != std::string::npos) {
      // The result follows the last "= ": a line ending in ") = 5" gives "5".
      const auto fd = line.substr(line.rfind('=') + 2);
      opened[fd] = line.find(".tmp") != std::string::npos ? "temporary" : "folder";
    } else if (const auto at = line.find("fsync("); at != std::string::npos) {
      // "fsync(" is 6 characters long. For "fsync(5) = 0" the position is 0 and the closing
      // parenthesis is at 7, so 7 - 0 - 6 = 1 character, "5", is taken.
      const auto fd = line.substr(at + 6, line.find(')', at) - at - 6);
      // Syncs of descriptors not opened under the test folder are ignored.
      if (opened.count(fd)) calls.push_back("fsync " + opened[fd]);
    } else if (line.find("rename") != std::string::npos && line.find(".tmp") != std::string::npos) {
      calls.push_back("rename");
    }
  }
  // The whole sequence is compared, so a missing, extra or reordered call fails. An unsynced file
  // could be empty after a crash, and an unsynced folder could lose the rename.
  EXPECT_EQ(calls, (std::vector<std::string>{"fsync temporary", "rename", "fsync folder"})) << traced.err;
}

}  // namespace
}  // namespace kerrix
