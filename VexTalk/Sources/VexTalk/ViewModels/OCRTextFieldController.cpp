/*
 * Keeps the input field's text in step with a model property, sorts the keys the field takes from
 * those it leaves to the text item, and turns pasted images into text. Changes from the user, the
 * program, the bound model and recognition all go through setText, whose equality test keeps the
 * two-way binding from looping. A pasted image is written to a temporary PNG and read by a
 * coroutine that may outlive the controller, so it works on its own copies and checks that the
 * controller is still there before inserting.
 */
#include "ViewModels/OCRTextFieldController.h"

#include "Platform/AppEvents.h"
#include "Platform/Logger.h"
#include "Services/TesseractRecognizer.h"
#include "Utilities/TextUtilities.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

namespace {

const Logger &ocrTextFieldControllerLogger()
{
    static const Logger instance(QStringLiteral("com.morlenco.vextalk.OCRTextField.Coordinator"));
    return instance;
}

// Pasted images wait for recognition as "pasted-image-<UUID>.png" in the private folder.
const QString kPastedImagePrefix = QStringLiteral("pasted-image-");
const QString kPastedImageSuffix = QStringLiteral(".png");

// How the one-line field shows a line break of the text.
constexpr char16_t kShownLineBreak = u'\u21B5';

void call(const std::function<void()> &callback)
{
    // Calling an empty std::function throws, so callbacks that were not set are skipped here.
    if (callback)
        callback();
}

// The image on the clipboard (any format Qt reads), or a null image.
QImage clipboardImage()
{
    const QMimeData *data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!data || !data->hasImage())
        return {};
    return qvariant_cast<QImage>(data->imageData());
}

} // namespace

OCRTextFieldController::OCRTextFieldController(QObject *parent)
    : QObject(parent), m_ocrService(std::make_shared<ImageOCRService>(TesseractRecognizer::shared()))
{
    connect(&AppEvents::shared(), &AppEvents::focusInputField, this, &OCRTextFieldController::focusField);
}

OCRTextFieldController::~OCRTextFieldController()
{
    // Recognitions still running were started with this token and end quietly through their
    // CancelledError branch.
    m_token.cancel(CancelReason::OwnerGone);
}

void OCRTextFieldController::setText(const QString &text)
{
    // Ends the round trip of the binding: the write below makes the model notify, pullBoundText
    // calls back in with the same text, and that call stops here.
    if (text == m_text)
        return;
    // Must be stored before the model is written, or the nested call from its notification would
    // still find the old text and go round again.
    m_text = text;
    // The model is read first so that a value just pulled from it is not written back.
    if (m_boundModel && m_boundProperty.read(m_boundModel).toString() != text)
        m_boundProperty.write(m_boundModel, text);
    emit textChanged();
}

QString OCRTextFieldController::displayText() const
{
    QString shown = m_text;
    // One character replaces one character, so cursor positions mean the same in the shown and the
    // real text.
    return shown.replace(u'\n', kShownLineBreak);
}

void OCRTextFieldController::setPlaceholder(const QString &placeholder)
{
    if (placeholder == m_placeholder)
        return;
    m_placeholder = placeholder;
    emit placeholderChanged();
}

void OCRTextFieldController::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    emit isEnabledChanged();
}

bool OCRTextFieldController::bindText(QObject *model, const QString &property)
{
    if (!model)
        return false;
    const QMetaObject *meta = model->metaObject();
    // An unknown name gives index -1 and with it an invalid property, which the next test turns
    // away.
    const QMetaProperty bound = meta->property(meta->indexOfProperty(property.toUtf8().constData()));
    // These checks come before the old binding is dropped, so a refused call leaves that binding
    // working.
    if (!bound.isValid() || !bound.isReadable() || !bound.isWritable() || !bound.hasNotifySignal()
        || bound.metaType() != QMetaType::fromType<QString>())
        return false;
    // Removes the connections from the old model to this object, so binding the same model twice
    // does not leave two.
    if (m_boundModel)
        disconnect(m_boundModel, nullptr, this, nullptr);
    m_boundModel = model;
    m_boundProperty = bound;
    // The notify signal is known only at run time, so the connection is made by index.
    // pullBoundText must stay a slot without parameters under this exact name, or the lookup gives
    // -1 and model changes no longer arrive.
    const int slot = metaObject()->indexOfSlot("pullBoundText()");
    QMetaObject::connect(model, bound.notifySignalIndex(), this, slot);
    pullBoundText();
    return true;
}

void OCRTextFieldController::pullBoundText()
{
    if (m_boundModel)
        setText(m_boundProperty.read(m_boundModel).toString());
}

void OCRTextFieldController::setTextRecognizer(std::shared_ptr<const TextRecognizer> recognizer)
{
    // A recognition already running holds its own share of the earlier service and finishes with
    // it.
    m_ocrService = std::make_shared<ImageOCRService>(std::move(recognizer));
}

void OCRTextFieldController::attachField(QQuickItem *field)
{
    m_field = field;
}

void OCRTextFieldController::focusField()
{
    if (m_field && m_field->window())
        m_field->forceActiveFocus(Qt::OtherFocusReason);
}

bool OCRTextFieldController::handleKey(int key, int modifiers)
{
    const auto flags = Qt::KeyboardModifiers::fromInt(modifiers);
    // The keypad modifier is left out on purpose of this test, so an arrow key that carries it
    // still counts as plain.
    const bool plain = !(flags & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    switch (key) {
    // Taken whatever modifiers are held, unlike the arrows, which with Shift, Ctrl, Alt or Meta go
    // to the text item.
    case Qt::Key_Return:
    case Qt::Key_Enter:
        call(m_callbacks.onSubmit);
        return true;
    case Qt::Key_Up:
        if (!plain)
            return false;
        call(m_callbacks.onUpArrow);
        return true;
    case Qt::Key_Down:
        if (!plain)
            return false;
        call(m_callbacks.onDownArrow);
        return true;
    case Qt::Key_V: {
        if (!(flags & Qt::ControlModifier))
            return false;
        const QImage image = clipboardImage();
        // Without an image the key is left to the text item, which can then paste text as usual.
        if (image.isNull())
            return false;
        handleImagePaste(image);
        return true;
    }
    default:
        return false;
    }
}

void OCRTextFieldController::userEdited(const QString &displayText)
{
    QString text = displayText;
    // The text is stored before the callback runs, so onTextChanged already sees the new text here
    // and in the bound property.
    setText(text.replace(kShownLineBreak, u'\n'));
    call(m_callbacks.onTextChanged);
}

void OCRTextFieldController::handleImagePaste(const QImage &image)
{
    ocrTextFieldControllerLogger().info(QStringLiteral("Image pasted, starting OCR..."));
    QByteArray png;
    QBuffer buffer(&png);
    // The PNG is encoded in memory first, so an image that cannot be converted ends here before
    // any file is made.
    if (image.isNull() || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) {
        ocrTextFieldControllerLogger().error(QStringLiteral("Failed to convert image to PNG"));
        return;
    }
    static bool leftoversRemoved = false;
    // std::exchange returns the old flag, so only the first paste of the process clears leftovers.
    // That happens before this paste creates its own file, which carries the same prefix and
    // suffix; later pastes skip it, when files of running recognitions may still exist.
    if (!std::exchange(leftoversRemoved, true))
        PrivateTemporaryFile::removeLeftovers(kPastedImagePrefix, kPastedImageSuffix);
    QString error;
    std::optional<PrivateTemporaryFile> file = PrivateTemporaryFile::create(kPastedImagePrefix, kPastedImageSuffix, png, &error);
    if (!file) {
        ocrTextFieldControllerLogger().error(QStringLiteral("Failed to save temp image: %1").arg(error));
        return;
    }
    ocrTextFieldControllerLogger().info(QStringLiteral("Saved temp image: %1").arg(file->path()));
    (void)recognizeAndInsert(this, m_ocrService, std::move(*file), m_token);  // runs on by itself
}

// Static and with parameters by value, so that they live in the coroutine's frame: after a
// suspension neither `this` nor a caller's reference could be relied on.
QCoro::Task<> OCRTextFieldController::recognizeAndInsert(QPointer<OCRTextFieldController> self,
                                                         std::shared_ptr<const ImageOCRService> service,
                                                         PrivateTemporaryFile image, CancelToken token)
{
    // `image` is removed when this frame ends, whatever happened.
    try {
        auto recognition = service->extractText(QUrl::fromLocalFile(image.path()), token);
        const QString text = co_await std::move(recognition);
        ocrTextFieldControllerLogger().info(QStringLiteral("OCR extracted %1 characters").arg(graphemeCount(text)));
        // The controller may have been destroyed during the wait; the QPointer is then null and
        // the text is dropped.
        if (self)
            self->insertRecognizedText(text);
    } catch (const CancelledError &) {
        // The field went away.
    } catch (const VexTalkError &error) {
        // A failure is only logged, and the field's text stays as it was.
        ocrTextFieldControllerLogger().error(QStringLiteral("OCR failed: %1").arg(error.description()));
    } catch (const std::exception &error) {
        ocrTextFieldControllerLogger().error(QStringLiteral("OCR failed: %1").arg(QString::fromLocal8Bit(error.what())));
    }
}

void OCRTextFieldController::insertRecognizedText(const QString &recognized)
{
    // Into what the binding holds now: typing may have gone on during recognition.
    const QString current = m_boundModel ? m_boundProperty.read(m_boundModel).toString() : m_text;
    // Goes at the end, after a blank line: "Hi" and "abc" give "Hi\n\nabc", shown as "Hi↵↵abc". As
    // a change by the program it does not call onTextChanged.
    setText(current.isEmpty() ? recognized : current + QStringLiteral("\n\n") + recognized);
}
