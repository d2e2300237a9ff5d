// One tool the agent can call. The registry holds each under its name, describes it to the
// model and runs its calls:
//
//   class ShellTool final : public AgentTool {
//       QString name() const override { return u"shell"_s; }
//       ...
//       QCoro::Task<ToolResult> execute(PlainMap arguments, CancelToken token) override;
//   };
//
// `execute` reports every outcome it can as a ToolResult; a tool that waits ends early when
// `token` is cancelled and still returns a result.
#pragma once

#include "Models/AnyCodableValue.h"
#include "Models/ToolParameter.h"
#include "Models/ToolResult.h"
#include "Platform/CancelToken.h"

#include <QList>
#include <QString>

#include <optional>
#include <variant>

#include <qcoro/qcorotask.h>

class AgentTool {
public:
    virtual ~AgentTool() = default;

    // The key in the registry and in the agent settings, and the function name the model uses.
    [[nodiscard]] virtual QString name() const = 0;
    // Sent to the model unchanged.
    [[nodiscard]] virtual QString description() const = 0;
    // In declaration order; names unique within the tool.
    [[nodiscard]] virtual QList<ToolParameter> parameters() const = 0;
    // Whether the tool can run on this system; one that cannot is not offered to the model.
    [[nodiscard]] virtual bool isAvailable() const { return true; }
    // Runs one call with the plain values of its arguments.
    virtual QCoro::Task<ToolResult> execute(PlainMap arguments, CancelToken token) = 0;
};

// The text argument `name`, or nothing when it is absent or not text.
[[nodiscard]] inline std::optional<QString> textArgument(const PlainMap &arguments, const QString &name)
{
    const auto found = arguments.find(name);
    if (found == arguments.end())
        return std::nullopt;
    if (const QString *text = std::get_if<QString>(&found->second))
        return *text;
    return std::nullopt;
}
