// The blocks of one assistant message for `MarkdownContentView.qml`, rendered by a
// `MarkdownRenderer` kept across updates. Rows are blocks by position and a text block's
// lines are rows of its `lines` model by position, so what is already shown keeps its
// delegates while text streams in behind it. While streaming, a parse runs at most once per
// frame of `frameSource` (the view's window: the first change between two frames at once,
// later ones at the next frame, for which it asks); otherwise at once. Links open only on
// `openLink`, only for http, https and mailto. QML type
// `MarkdownContentModel`; main thread.
#pragma once

#include "ViewModels/MarkdownLineModel.h"
#include "ViewModels/MarkdownRenderer.h"

#include <QAbstractListModel>
#include <QColor>
#include <QPointer>
#include <QQmlParserStatus>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class UrlOpener;

class MarkdownContentModel : public QAbstractListModel, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString content READ content WRITE setContent NOTIFY contentChanged)
    Q_PROPERTY(bool isStreaming READ isStreaming WRITE setStreaming NOTIFY isStreamingChanged)
    Q_PROPERTY(QObject *frameSource READ frameSource WRITE setFrameSource NOTIFY frameSourceChanged)
    // The theme's colours: links; and keyword, string, comment, number, type name for code.
    Q_PROPERTY(QColor linkColor READ linkColor WRITE setLinkColor NOTIFY styleChanged)
    Q_PROPERTY(QVariantList codeColors READ codeColors WRITE setCodeColors NOTIFY styleChanged)
    Q_PROPERTY(QString codeFamily READ codeFamily WRITE setCodeFamily NOTIFY styleChanged)
    Q_PROPERTY(int parseCount READ parseCount NOTIFY parsed)

public:
    // kind ("text", "code"), language (empty without a tag), code, codeText (rich text),
    // lines (a MarkdownLineModel; null for code).
    enum Role { KindRole = Qt::UserRole + 1, LanguageRole, CodeRole, CodeTextRole, LinesRole };

    explicit MarkdownContentModel(QObject *parent = nullptr);

    [[nodiscard]] QString content() const { return m_content; }
    void setContent(const QString &content);
    [[nodiscard]] bool isStreaming() const { return m_streaming; }
    void setStreaming(bool streaming);
    [[nodiscard]] QObject *frameSource() const { return m_frameSource; }
    void setFrameSource(QObject *source);
    [[nodiscard]] QColor linkColor() const { return m_renderer.style().inlineStyle.link; }
    void setLinkColor(const QColor &color);
    [[nodiscard]] QVariantList codeColors() const;
    void setCodeColors(const QVariantList &colors);
    [[nodiscard]] QString codeFamily() const { return m_renderer.style().inlineStyle.codeFamily; }
    void setCodeFamily(const QString &family);
    [[nodiscard]] int parseCount() const { return m_parseCount; }

    // What is shown now.
    [[nodiscard]] const QList<RenderedBlock> &blocks() const { return m_blocks; }

    // Opens an http, https or mailto destination through the link opener; others do nothing.
    Q_INVOKABLE void openLink(const QString &destination) const;
    // The opener of every model (the desktop's when null); for tests.
    static void setLinkOpener(UrlOpener *opener);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    // Made by QML: the first parse waits for every property.
    void classBegin() override { m_complete = false; }
    void componentComplete() override;

signals:
    void contentChanged();
    void isStreamingChanged();
    void frameSourceChanged();
    void styleChanged();
    void parsed();

private slots:
    void frameStarted();

private:
    void requestParse();
    void parse();
    void setStyle(MarkdownStyle style);

    QString m_content;
    bool m_streaming = false;
    QPointer<QObject> m_frameSource;
    bool m_parsedThisFrame = false;
    bool m_complete = true;
    bool m_pending = false;
    int m_parseCount = 0;
    MarkdownRenderer m_renderer;
    QList<RenderedBlock> m_blocks;
    QList<MarkdownLineModel *> m_lineModels;  // per row; null for code
};
