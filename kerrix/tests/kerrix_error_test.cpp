/*
 * Pins the exact texts of the library's errors and how lower-level failures are wrapped into
 * KerrixError. Factories build the errors directly, and the user text from message() and what() is
 * compared separately from the debug_string() form. Some user texts embed the debug form of an
 * inner error, so changing one debug string also changes messages expected here. The last two
 * tests turn to behaviour: copies share one IoError, and convert_errors turns a thrown low-level
 * error into the matching kind.
 */
#include "kerrix/kerrix_error.h"

#include <gtest/gtest.h>

namespace kerrix {
namespace {

using kerrix_common::IoError;
using kerrix_common::IoErrorKind;

TEST(KerrixErrorTest, MessageOfEveryVariant) {
  // The index format number, 3, is the last Version field. The text also takes major and minor
  // from that version: 0.15 becomes 0.15.x.
  const Incompatibility mismatch{kEngineVersion, Version{0, 15, 0, 3}};
  const std::string mismatch_text =
      "Library version: 6, index version: 3. Change kerrix to a version compatible with index format 3 (e.g. 0.15.x) "
      "and rebuild your project.";
  // The open_* rows quote the inner error's debug form, such as DoesNotExist("/no/such"), while
  // the io and data_corruption rows quote plain text. The two lock_failure rows differ in the
  // optional detail, which prints as None or Some("...").
  const std::pair<KerrixError, std::string> cases[] = {
      {KerrixError::open_directory(OpenDirectoryError::does_not_exist("/no/such")),
       "Failed to open the directory: 'DoesNotExist(\"/no/such\")'"},
      {KerrixError::open_read(OpenReadError::file_does_not_exist("/idx/meta.json")),
       "Failed to open file for read: 'FileDoesNotExist(\"/idx/meta.json\")'"},
      {KerrixError::open_write(OpenWriteError::file_already_exists("a.idx")),
       "Failed to open file for write: 'FileAlreadyExists(\"a.idx\")'"},
      {KerrixError::index_already_exists(), "Index already exists"},
      {KerrixError::lock_failure(LockError::lock_busy()), "Failed to acquire Lockfile: LockBusy. None"},
      {KerrixError::lock_failure(LockError::lock_busy(), "held elsewhere"),
       "Failed to acquire Lockfile: LockBusy. Some(\"held elsewhere\")"},
      {KerrixError::io(IoError(IoErrorKind::InvalidData, "bad bytes")), "An IO error occurred: 'bad bytes'"},
      {KerrixError::data_corruption(DataCorruption::comment_only("bad")), "Data corrupted: 'Data corruption: bad.'"},
      {KerrixError::data_corruption(DataCorruption::with_path("meta.json", "bad")),
       "Data corrupted: 'Data corruption (in file `\"meta.json\"`): bad.'"},
      {KerrixError::poisoned(), "A thread holding the locked panicked and poisoned the lock"},
      {KerrixError::field_not_found("title"), "The field does not exist: 'title'"},
      {KerrixError::invalid_argument("no schema passed"), "An invalid argument was passed: 'no schema passed'"},
      {KerrixError::error_in_thread("worker died"), "An error occurred in a thread: 'worker died'"},
      {KerrixError::index_builder_missing_argument("schema"),
       "Missing required index builder argument when open/create index: 'schema'"},
      {KerrixError::schema_error("not indexed"), "Schema error: 'not indexed'"},
      {KerrixError::system_error("x"), "System error.'x'"},
      {KerrixError::incompatible_index(mismatch), mismatch_text},
      {KerrixError::internal_error("One of the mapped execution failed."),
       "Internal error: 'One of the mapped execution failed.'"},
      {KerrixError::deserialize_error("unknown type code 9"), "Deserialize error: unknown type code 9"},
  };
  // what() has to give the same characters as message(). EXPECT_STREQ is needed there because
  // EXPECT_EQ on two char pointers would compare addresses.
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error.message(), text) << kind_name(error.kind());
    EXPECT_STREQ(error.what(), text.c_str());
  }
}

TEST(KerrixErrorTest, DirectoryErrorTexts) {
  // One shared IoError backs several rows below, so denied_debug can be spliced into their
  // expected texts. EACCES is 13 on Linux, which is the code in the debug form.
  const auto denied = share(IoError::from_errno(EACCES));
  const std::string denied_debug = R"(Os { code: 13, kind: PermissionDenied, message: "Permission denied" })";
  EXPECT_EQ(denied->debug_string(), denied_debug);
  // The quoting of the path is part of the text and differs between errors: the directory IoError
  // puts the debug-quoted path inside single quotes, the read error leaves it bare, and the write
  // error uses single quotes alone.
  const std::pair<std::string, std::string> cases[] = {
      {OpenDirectoryError::does_not_exist("/x/fts").message(), "Directory does not exist: '/x/fts'."},
      {OpenDirectoryError::not_a_directory("/x/file").message(), "Path exists but is not a directory: '/x/file'."},
      {OpenDirectoryError::io(denied, "/x").message(),
       "IoError '" + denied_debug + "' while create directory in: '\"/x\"'."},
      {OpenReadError::file_does_not_exist("/x/meta.json").message(), "Files does not exist: \"/x/meta.json\""},
      {OpenReadError::io(denied, "a.idx").message(),
       "IoError: '" + denied_debug + "' happened while opening the following file for Read: a.idx."},
      {OpenWriteError::file_already_exists("a.idx").message(), "File already exists: 'a.idx'"},
      {OpenWriteError::io(denied, "a.idx").message(),
       "IoError '" + denied_debug + "' while opening file for write: 'a.idx'."},
      {OpenReadError::io(denied, "a.idx").debug_string(),
       "IoError { io_error: " + denied_debug + ", filepath: \"a.idx\" }"},
      {OpenDirectoryError::io(denied, "/x").debug_string(),
       "IoError { io_error: " + denied_debug + ", directory_path: \"/x\" }"},
      {DeleteError::file_does_not_exist("a.idx").debug_string(), "FileDoesNotExist(\"a.idx\")"},
      {LockError::io(denied).debug_string(), "IoError(" + denied_debug + ")"},
      {LockError::lock_busy().debug_string(), "LockBusy"},
  };
  for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);

  // The patch number is 2 here, yet the text still says 0.15.x, as it does for patch 0 in the test
  // above.
  const OpenReadError incompatible = OpenReadError::incompatible_index({kEngineVersion, Version{0, 15, 2, 3}});
  EXPECT_EQ(incompatible.message(),
            "Index version unsupported: Library version: 6, index version: 3. Change kerrix to a version compatible "
            "with index format 3 (e.g. 0.15.x) and rebuild your project.");
}

TEST(KerrixErrorTest, DebugForms) {
  // A variant without a payload prints its bare name. The others wrap their payload in
  // parentheses, and LockFailure lists an absent detail as None.
  EXPECT_EQ(KerrixError::poisoned().debug_string(), "Poisoned");
  EXPECT_EQ(KerrixError::invalid_argument("no schema passed").debug_string(), "InvalidArgument(\"no schema passed\")");
  EXPECT_EQ(KerrixError::lock_failure(LockError::lock_busy()).debug_string(), "LockFailure(LockBusy, None)");
  EXPECT_EQ(KerrixError::open_read(OpenReadError::file_does_not_exist("m")).debug_string(),
            "OpenReadError(FileDoesNotExist(\"m\"))");
  // An IoError built from a kind and a text prints as Custom, unlike the errno-based one above,
  // which prints as Os with its code.
  EXPECT_EQ(KerrixError::io(IoError(IoErrorKind::Other, "x")).debug_string(),
            "IoError(Custom { kind: Other, error: \"x\" })");
  // A quote inside the payload is escaped, so the end of the printed string stays recognisable.
  EXPECT_EQ(KerrixError::field_not_found("a\"b").debug_string(), "FieldNotFound(\"a\\\"b\")");
}

TEST(KerrixErrorTest, CopiesShareTheIoErrorAndDirectoryErrorsAreCauses) {
  const KerrixError error = KerrixError::io(IoError(IoErrorKind::Other, "x"));
  const KerrixError copy = error;  // NOLINT(performance-unnecessary-copy-initialization)
  // Equal addresses prove that the copy refers to the same IoError object; equal texts would not.
  EXPECT_EQ(error.io_error()->get(), copy.io_error()->get());
  // An io error reports no cause, while an open_read error reports the message of the error it
  // wraps.
  EXPECT_EQ(error.cause(), std::nullopt);
  EXPECT_EQ(KerrixError::open_read(OpenReadError::file_does_not_exist("m")).cause(), "Files does not exist: \"m\"");
}

TEST(KerrixErrorTest, ConvertErrorsWrapsLowerLevelFailures) {
  // Runs the body through convert_errors and returns the kind of the KerrixError that comes out.
  // An exception of another type is not caught here and fails the test.
  const auto kind_of = [](auto&& body) {
    try {
      convert_errors(body);
    } catch (const KerrixError& error) {
      return error.kind();
    }
    // Reached when nothing was thrown. No expectation below asks for InternalError, so a swallowed
    // exception shows up as a mismatch.
    return KerrixError::Kind::InternalError;
  };
  EXPECT_EQ(kind_of([] { throw IoError(IoErrorKind::Other, "x"); }), KerrixError::Kind::IoError);
  EXPECT_EQ(kind_of([] { throw OpenReadError::file_does_not_exist("m"); }), KerrixError::Kind::OpenReadError);
  EXPECT_EQ(kind_of([] { throw OpenWriteError::file_already_exists("m"); }), KerrixError::Kind::OpenWriteError);
  EXPECT_EQ(kind_of([] { throw OpenDirectoryError::does_not_exist("m"); }), KerrixError::Kind::OpenDirectoryError);
  EXPECT_EQ(kind_of([] { throw LockError::lock_busy(); }), KerrixError::Kind::LockFailure);
  // A body that succeeds has its return value handed through unchanged.
  EXPECT_EQ(convert_errors([] { return 7; }), 7);
}

}  // namespace
}  // namespace kerrix
