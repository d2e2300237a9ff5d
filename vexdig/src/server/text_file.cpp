#include "server/text_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/error.h"
#include "file/utf8.h"

namespace vexdig {
namespace {

[[noreturn]] void fail(int code) {
  throw Error(fmt::format("{} (os error {})", std::generic_category().message(code), code));
}

}  // namespace

std::string read_text_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail(errno);
  std::string content;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      fail(code);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!is_valid_utf8(content)) throw Error("stream did not contain valid UTF-8");
  return content;
}

std::optional<std::string> read_text_if_utf8(const std::filesystem::path& path) {
  try {
    return read_text_file(path);
  } catch (const Error&) {
    return std::nullopt;
  }
}

}  // namespace vexdig
