/*
 * Tests waits in coroutines that a token can cut short, errors that pass through nested awaits,
 * and a coroutine that outlives its owner. Tasks make progress only while events are processed: a
 * test either turns the loop itself with processEvents or lets awaitTask run a task to its end and
 * rethrow its error.
 */
#include "Platform/Async.h"

#include "AwaitTask.h"

#include <QCoreApplication>
#include <QPointer>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(Async, CancellingEndsAnAwaitedTimerWithinOneTurn)
{
    for (CancelReason reason : {CancelReason::UserStop, CancelReason::TimeOut, CancelReason::OwnerGone}) {
        CancelToken token;
        // 60 s is far longer than the test runs, so a ready task after the next turn can only come
        // from the cancel.
        auto task = sleepFor(60s, token);
        QCoreApplication::processEvents();
        ASSERT_FALSE(task.isReady());
        token.cancel(reason);
        QCoreApplication::processEvents();
        ASSERT_TRUE(task.isReady());
        try {
            awaitTask(std::move(task));
            FAIL() << "no CancelledError";
        } catch (const CancelledError &error) {
            EXPECT_EQ(error.reason(), reason);
            EXPECT_FALSE(error.description().isEmpty());
        }
    }
}

TEST(Async, AnAlreadyCancelledTokenThrowsAtOnce)
{
    CancelToken token;
    token.cancel(CancelReason::UserStop);
    token.cancel(CancelReason::TimeOut);  // the first reason stays
    EXPECT_EQ(token.reason(), CancelReason::UserStop);
    EXPECT_THROW(awaitTask(sleepFor(60s, token)), CancelledError);
}

QCoro::Task<int> failBelowAnAwait()
{
    // The short wait suspends the coroutine first, so the error is thrown after a resume from the
    // event loop and not inside the caller's first call.
    co_await sleepFor(1ms, CancelToken());
    throw VexTalkError(QStringLiteral("deep failure"));
}

QCoro::Task<int> awaitTheFailure()
{
    co_return co_await failBelowAnAwait() + 1;
}

TEST(Async, AnErrorBelowAnAwaitReachesTheCaller)
{
    try {
        awaitTask(awaitTheFailure());
        FAIL() << "no error";
    } catch (const VexTalkError &error) {
        EXPECT_EQ(error.description(), QStringLiteral("deep failure"));
    }
}

struct Owner : QObject {
    int touched = 0;
};

// The owner is held weakly and checked after the wait, as every coroutine must.
QCoro::Task<> touchLater(QPointer<Owner> owner, CancelToken token)
{
    // Both parameters are taken by value and so live in the coroutine's frame across the wait.
    co_await sleepFor(20ms, token);
    if (!owner)
        co_return;
    ++owner->touched;
}

TEST(Async, ATaskWhoseOwnerIsGoneDoesNotTouchIt)
{
    auto *owner = new Owner;
    auto task = touchLater(owner, CancelToken());
    // No events have run since the task began, so the owner is gone before the 20 ms timer can
    // resume it.
    delete owner;
    awaitTask(std::move(task));  // clean under AddressSanitizer: the task never touches the owner

    // The counter-check: with a living owner the same coroutine does reach the increment.
    Owner kept;
    awaitTask(touchLater(&kept, CancelToken()));
    EXPECT_EQ(kept.touched, 1);
}

} // namespace
