// The rows of the sidebar's thread list: one per shown conversation, in section order, keyed by
// the conversation's id. `apply` changes the list in place to a new one (KeyedListModel), so a
// list view keeps its position and the delegates of the other rows; every date line is
// signalled again with it. `reset` replaces everything (a new search text or chip). The
// preview of a row is read through `previewReader` each time a delegate asks for it, so only
// the rows a view builds are read. Main thread.
#pragma once

#include "Models/ChatThread.h"
#include "ViewModels/KeyedListModel.h"
#include "ViewModels/SidebarRules.h"

#include <QList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

struct SidebarRow {
    ChatThread thread;
    DatePeriod period = DatePeriod::today;
    bool selected = false;
    bool editing = false;

    // Whether the two rows show the same (the conversations' stored fields, the section and
    // the two flags).
    [[nodiscard]] bool looksLike(const SidebarRow &other) const;
};

class SidebarRowModel : public KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the sidebar model")
    // The heading of the first row's section (no gap above it); empty without rows.
    Q_PROPERTY(QString firstSection READ firstSection NOTIFY firstSectionChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        TitleRole,          // the stored title
        DisplayTitleRole,
        CategoryRole,       // empty without a category
        IsPinnedRole,
        FormattedDateRole,
        SectionRole,        // the heading of the row's section
        IsSelectedRole,
        IsEditingRole,
        IconRole,           // "pin.fill" or "bubble.left.fill"
        IconToneRole,       // "white", "orange" or "blue"
        PreviewRole,        // empty without a preview
        AccessoryRole,      // "categoryMenu", "addCategory" or empty
        ShowsDeleteRole,
    };
    using PreviewReader = std::function<std::optional<QString>(const QString &threadId)>;

    explicit SidebarRowModel(QObject *parent = nullptr);

    void setPreviewReader(PreviewReader reader) { m_previewReader = std::move(reader); }
    [[nodiscard]] const QList<SidebarRow> &rows() const { return m_rows; }
    [[nodiscard]] QString firstSection() const;

    void reset(QList<SidebarRow> rows);
    void apply(QList<SidebarRow> rows);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

signals:
    void firstSectionChanged();

private:
    // Signals what changed since `firstSection`.
    void endChange(const QString &firstSectionBefore);

    QList<SidebarRow> m_rows;
    PreviewReader m_previewReader;
};
