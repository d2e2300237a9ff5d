/*
 * Opens a file as a FileSlice over its handle from get_file_handle.
 */
#include "kerrix/directory/directory.h"

namespace kerrix {

kerrix_common::FileSlice Directory::open_read(const std::filesystem::path& path) const {
  return kerrix_common::FileSlice(get_file_handle(path));
}

}  // namespace kerrix
