/*
 * Rebuilds the header and all lines from the calls whenever the list differs from the one held.
 */
#include "ViewModels/ToolCallsSectionModel.h"

#include "ViewModels/ToolCallRules.h"

using namespace Qt::Literals::StringLiterals;

void ToolCallsSectionModel::setToolCalls(const QVariantList &toolCalls)
{
    // An equal list stops here, so setting it again signals nothing and views keep their lines.
    if (toolCalls == m_toolCalls)
        return;
    m_toolCalls = toolCalls;
    m_headerText = toolCountText(toolCalls.size());
    m_lines.clear();
    for (const QVariant &form : toolCalls) {
        const ToolCall call = toolCallFromForm(form.toMap());
        m_lines.append(QVariantMap{{u"id"_s, call.id},
                                   {u"toolName"_s, call.toolName},
                                   {u"icon"_s, toolLineIcon(call.toolName)},
                                   {u"summary"_s, briefArguments(call.arguments)},
                                   {u"statusColor"_s, toolStatusColor(call.status)},
                                   {u"statusSymbol"_s, toolStatusSymbol(call.status)},
                                   {u"status"_s, rawValue(call.status)}});
    }
    // One signal serves all three properties, so it comes after the last of them is up to date.
    emit toolCallsChanged();
}
