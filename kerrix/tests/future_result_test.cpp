/*
 * Tests a one-time result handed from a sender to a waiter, possibly across threads. create()
 * returns the two ends together with a text that describes a lost sender. wait() consumes the
 * result and either returns the value or throws the error.
 */
#include "kerrix/future_result.h"

#include <gtest/gtest.h>

#include <thread>

namespace kerrix {
namespace {

// Turns the thrown error into a value, so that kind and message can be compared.
KerrixError error_of(auto&& wait) {
  try {
    wait();
  } catch (const KerrixError& error) {
    return error;
  }
  return KerrixError::internal_error("no error");
}

TEST(FutureResultTest, WaitGivesTheValueSentFromAnotherThread) {
  auto [result, sender] = FutureResult<int>::create("lost");
  std::thread worker([sender = std::move(sender)]() mutable { sender.send(42); });
  EXPECT_EQ(std::move(result).wait(), 42);
  worker.join();
}

TEST(FutureResultTest, ASenderGoneWithoutSendingFailsWithTheFailureText) {
  auto [result, sender] = FutureResult<void>::create("One of the callback panicked.");
  { auto gone = std::move(sender); }
  // The sender was destroyed at the end of the block above. Waiting now must end with the text
  // given to create() and not hang.
  const KerrixError error = error_of([&] { std::move(result).wait(); });
  EXPECT_EQ(error.kind(), KerrixError::Kind::SystemError);
  EXPECT_EQ(error.message(), "System error.'One of the callback panicked.'");
}

TEST(FutureResultTest, SentErrorsAndFailuresBeforeStart) {
  auto [result, sender] = FutureResult<int>::create("lost");
  sender.send_error(KerrixError::invalid_argument("x"));
  EXPECT_EQ(error_of([&] { (void)std::move(result).wait(); }).kind(), KerrixError::Kind::InvalidArgument);
  // A result can also be born failed, with no sender at all.
  auto failed = FutureResult<int>::failed(KerrixError::system_error("Segment updater killed"));
  EXPECT_EQ(error_of([&] { (void)std::move(failed).wait(); }).message(), "System error.'Segment updater killed'");
}

}  // namespace
}  // namespace kerrix
