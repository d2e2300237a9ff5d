// Runs the event loop until a task ends (at most 120 s: a loaded machine can be that slow to
// pass a child's output through) and returns its value or rethrows its error. Unlike
// QCoro::waitFor it also works for a task that already ended.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <stdexcept>

namespace AwaitTaskInternal {

template<typename T>
struct Outcome {
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
};

// A plain function, not a capturing lambda: a coroutine's parameters live in its frame.
template<typename T>
QCoro::Task<> record(QCoro::Task<T> task, Outcome<T> *outcome)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            outcome->value = true;
        } else {
            outcome->value = co_await std::move(task);
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}

} // namespace AwaitTaskInternal

template<typename T>
T awaitTask(QCoro::Task<T> task)
{
    AwaitTaskInternal::Outcome<T> outcome;
    auto recorder = AwaitTaskInternal::record(std::move(task), &outcome);
    QDeadlineTimer deadline(120000);
    while (!outcome.done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!outcome.done)
        throw std::runtime_error("the task did not end within 120 s");
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome.value);
}
