// The agent tool "filesystem": list, read, write, delete, copy, move, create, inspect and
// search files and folders, only inside the allowed base path (the indexed folder). Every
// argument is untrusted: paths are standardised lexically, then opened below the folder by
// descriptors (ContainedFolder), so neither "..", absolute paths nor symbolic links (also
// ones swapped during a call) reach outside it.
//
//   FileSystemTool files;
//   files.setAllowedBasePath(folder);
//   const ToolResult result = co_await files.execute({{u"action"_s, u"list"_s}, {u"path"_s, u"."_s}}, token);
//
// `execute` does its file work on the thread pool; the base path may be set from the main
// thread at any time (each call takes one copy at its start).
#pragma once

#include "Services/Tools/AgentTool.h"

#include <mutex>

class FileSystemTool final : public AgentTool {
public:
    QString name() const override;
    QString description() const override;
    QList<ToolParameter> parameters() const override;
    QCoro::Task<ToolResult> execute(PlainMap arguments, CancelToken token) override;

    [[nodiscard]] QString allowedBasePath() const;
    void setAllowedBasePath(const QString &path);

    // One call, synchronously, against `basePath`.
    [[nodiscard]] static ToolResult run(const PlainMap &arguments, const QString &basePath);
    // Whether the file name `name` matches the wildcard pattern ("*", "?"; other characters
    // keep their regular-expression meaning), case-insensitively.
    [[nodiscard]] static bool matchesPattern(const QString &name, const QString &pattern);

private:
    mutable std::mutex m_mutex;
    QString m_allowedBasePath;
};
