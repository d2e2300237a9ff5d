/*
 * Checks how an error gathers context on its way up and how the final report prints it. Each
 * with_context layer turns the exception it catches into a cause of a new Error, and report lists
 * those causes below the message.
 */
#include "common/error.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vexdig {
namespace {

TEST(ErrorTest, ReportWithoutCauses) { EXPECT_EQ(Error("disk full").report(), "Error: disk full\n"); }

TEST(ErrorTest, ContextLayersBecomeTheCauseChain) {
  try {
    // The outer layer is given its message as text, the inner one as a function that builds it.
    // The outermost message ends up as message(), and the causes follow from the outside in.
    with_context("Failed to index", [] {
      with_context([] { return std::string("Failed to open store"); },
                   [] { throw std::runtime_error("permission denied"); });
    });
    FAIL() << "no error thrown";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "Failed to index");
    EXPECT_EQ(e.causes(), (std::vector<std::string>{"Failed to open store", "permission denied"}));
    EXPECT_EQ(e.report(),
              "Error: Failed to index\n\nCaused by:\n    0: Failed to open store\n    1: permission denied\n");
  }
}

TEST(ErrorTest, SingleCauseIsNotNumbered) {
  const Error e("Failed to load model", std::runtime_error("no such file"));
  // A lone cause is indented without a number. Numbering from 0 starts with two causes, as in the
  // test above.
  EXPECT_EQ(e.report(), "Error: Failed to load model\n\nCaused by:\n    no such file\n");
}

TEST(ErrorTest, WithContextPassesValuesThrough) {
  EXPECT_EQ(with_context("unused", [] { return 42; }), 42);
}

}  // namespace
}  // namespace vexdig
