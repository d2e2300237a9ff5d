#include "fakes/ScriptedFileDialogs.h"

#include "Platform/Async.h"

QCoro::Task<QStringList> ScriptedFileDialogs::waitForAnswer(FileDialogOptions options)
{
    requests.append(std::move(options));
    ++m_open;
    co_await waitForSignal(this, &ScriptedFileDialogs::answered, CancelToken());
    --m_open;
    co_return m_answer;
}
