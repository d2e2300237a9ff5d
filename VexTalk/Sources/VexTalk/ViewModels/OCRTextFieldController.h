// The state and behaviour of the chat input field (`Views/OCRTextField.qml`, which makes one
// and presents it): its text, placeholder and enabled state, the keys it takes for itself,
// focus requests, and Ctrl+V with an image on the clipboard, which recognises the image's
// text and inserts it.
//
// Keys: Return and Enter call `onSubmit`, Up `onUpArrow`, Down `onDownArrow`; the three are
// consumed even without a callback. A user edit writes the whole text (and the bound
// property, see `bindText`) and then calls `onTextChanged`; changes made by the program do
// not call it. The one-line field shows line breaks as "↵" (typing that character enters a
// line break). Logger "com.morlenco.vextalk.OCRTextField.Coordinator".
//
//   controller->bindText(chatViewModel, u"inputText"_s);
//   controller->setCallbacks({.onSubmit = [vm] { vm->send(); }, ...});
#pragma once

#include "Platform/CancelToken.h"
#include "Platform/PrivateTemporaryFile.h"
#include "Services/ImageOCRService.h"

#include <QImage>
#include <QMetaProperty>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

struct OCRTextFieldCallbacks {
    std::function<void()> onSubmit;
    std::function<void()> onUpArrow;
    std::function<void()> onDownArrow;
    std::function<void()> onTextChanged;
};

class OCRTextFieldController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    // `text` as the one-line field shows it: each "\n" as "↵".
    Q_PROPERTY(QString displayText READ displayText NOTIFY textChanged)
    Q_PROPERTY(QString placeholder READ placeholder WRITE setPlaceholder NOTIFY placeholderChanged)
    Q_PROPERTY(bool isEnabled READ isEnabled WRITE setEnabled NOTIFY isEnabledChanged)
public:
    explicit OCRTextFieldController(QObject *parent = nullptr);
    ~OCRTextFieldController() override;

    [[nodiscard]] const QString &text() const { return m_text; }
    // A change by the program: shown in the field (and written to the bound property), no
    // `onTextChanged`.
    void setText(const QString &text);
    [[nodiscard]] QString displayText() const;
    [[nodiscard]] const QString &placeholder() const { return m_placeholder; }
    void setPlaceholder(const QString &placeholder);
    [[nodiscard]] bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);

    void setCallbacks(OCRTextFieldCallbacks callbacks) { m_callbacks = std::move(callbacks); }
    // Keeps `text` and the string property `property` of `model` in step both ways from now
    // on, starting from the model's value. False (nothing bound) when `model` has no readable,
    // writable and notifying string property of that name.
    Q_INVOKABLE bool bindText(QObject *model, const QString &property);
    // Recognises pasted images with `recognizer` instead of Tesseract (tests stand in for it).
    void setTextRecognizer(std::shared_ptr<const TextRecognizer> recognizer);

    // Called by the view. The text item that takes focus on "focusInputField".
    Q_INVOKABLE void attachField(QQuickItem *field);
    // A key press in the field; true when the field takes it for itself (Return, Enter, Up,
    // Down, Ctrl+V with an image on the clipboard), false when the text item handles it.
    Q_INVOKABLE bool handleKey(int key, int modifiers);
    // The user edited the field; `displayText` is its whole content as shown.
    Q_INVOKABLE void userEdited(const QString &displayText);
    // Recognises the text of `image` off the main thread and inserts it when it is done.
    void handleImagePaste(const QImage &image);

signals:
    void textChanged();
    void placeholderChanged();
    void isEnabledChanged();

private slots:
    void pullBoundText();

private:
    void focusField();
    void insertRecognizedText(const QString &recognized);
    static QCoro::Task<> recognizeAndInsert(QPointer<OCRTextFieldController> self, std::shared_ptr<const ImageOCRService> service,
                                            PrivateTemporaryFile image, CancelToken token);

    QString m_text;
    QString m_placeholder;
    bool m_enabled = true;
    OCRTextFieldCallbacks m_callbacks;
    QPointer<QObject> m_boundModel;
    QMetaProperty m_boundProperty;
    QPointer<QQuickItem> m_field;
    std::shared_ptr<const ImageOCRService> m_ocrService;
    CancelToken m_token;  // cancelled when the controller goes
};
