// Helpers shared by the column store tests.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "kerrix_common/byte_writer.h"
#include "kerrix_common/io_error.h"
#include "kerrix_common/owned_bytes.h"

namespace kerrix_columnar::testing {

inline std::string hex(std::span<const uint8_t> bytes) {
  std::string out;
  for (uint8_t b : bytes) out += fmt::format("{}{:02X}", out.empty() ? "" : " ", b);
  return out;
}

inline kerrix_common::OwnedBytes owned(std::vector<uint8_t> bytes) {
  return kerrix_common::OwnedBytes(std::move(bytes));
}

// Runs `body`, which must throw IoError of `kind` with `message` (any message when empty).
inline void expect_io_error(const std::function<void()>& body, kerrix_common::IoErrorKind kind,
                            const std::string& message = "") {
  try {
    body();
    ADD_FAILURE() << "no IoError thrown";
  } catch (const kerrix_common::IoError& error) {
    EXPECT_EQ(kerrix_common::kind_name(error.kind()), kerrix_common::kind_name(kind)) << error.message();
    if (!message.empty()) {
      EXPECT_EQ(error.message(), message);
    }
  }
}

// Every truncation and every single-bit flip of `bytes` given to `open`: each must either
// throw IoError or return normally (`open` then reads everything it opened).
inline void damage_each_way(const std::vector<uint8_t>& bytes,
                            const std::function<void(kerrix_common::OwnedBytes)>& open) {
  const auto attempt = [&](std::vector<uint8_t> damaged) {
    try {
      open(owned(std::move(damaged)));
    } catch (const kerrix_common::IoError&) {
    }
  };
  for (size_t len = 0; len < bytes.size(); ++len) attempt(std::vector<uint8_t>(bytes.begin(), bytes.begin() + len));
  for (size_t bit = 0; bit < bytes.size() * 8; ++bit) {
    std::vector<uint8_t> flipped = bytes;
    flipped[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    attempt(std::move(flipped));
  }
}

}  // namespace kerrix_columnar::testing
