/*
 * Parks each dialog request in a coroutine until the test's answer signal, then returns the shared
 * answer.
 */
#include "fakes/ScriptedFileDialogs.h"

#include "Platform/Async.h"

QCoro::Task<QStringList> ScriptedFileDialogs::waitForAnswer(Kind kind, FileDialogOptions options)
{
    kinds.append(kind);
    requests.append(std::move(options));
    ++m_open;
    co_await waitForSignal(this, &ScriptedFileDialogs::answered, CancelToken());
    --m_open;
    co_return m_answer;
}
