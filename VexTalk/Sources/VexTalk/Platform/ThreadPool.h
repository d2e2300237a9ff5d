// CPU-heavy work (OCR, image decoding, PDF rendering, hashing big files) off the main thread.
//
//   auto decoding = runOnThreadPool([path] { return decode(path); }, token);
//   const QImage image = co_await std::move(decoding);
//
// (Made outside the co_await: see the README on temporaries in co_await expressions.)
//
// `work` runs on Qt's global thread pool; its value or its exception comes back to the
// awaiting coroutine on the main thread through a queued signal. Cancelling `token` ends the
// wait at once with CancelledError; the work itself runs to its end and its result is
// dropped, so it must own everything it uses (capture by value, never `this`).
#pragma once

#include "Platform/Async.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <optional>
#include <type_traits>

template<typename Work>
QCoro::Task<std::invoke_result_t<Work &>> runOnThreadPool(Work work, CancelToken token)
{
    using Value = std::invoke_result_t<Work &>;
    static_assert(!std::is_void_v<Value>, "the work returns its result");
    struct Outcome {
        std::optional<Value> value;
        std::exception_ptr error;
    };
    token.throwIfCancelled();
    QFutureWatcher<Outcome> watcher;
    watcher.setFuture(QtConcurrent::run([work = std::move(work)]() mutable {
        Outcome outcome;
        try {
            outcome.value.emplace(work());
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    }));
    // The watcher reports a finished future by a posted event, so connecting after
    // setFuture misses nothing.
    co_await waitForSignal(&watcher, &QFutureWatcherBase::finished, token);
    Outcome outcome = watcher.result();
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return std::move(*outcome.value);
}
