// The script editor control: Qt's plain text widget seen by the rest of the
// program only as the editor text, a byte string with CR LF line breaks. Every
// way text gets into or out of the widget (setting it, typing, input methods,
// pasting, dropping, copying) goes through the lossless mapping of
// EditorBytes, so that no byte of a script is lost or changed on the way.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QPlainTextEdit>

#include <script/TextCapacity.h>

class ScriptMemo : public QPlainTextEdit
{
    Q_OBJECT

public:
    // The most bytes the control takes.
    static constexpr qsizetype maxTextLength = TextCapacity::maxLength;

    explicit ScriptMemo(QWidget *parent = nullptr);

    qsizetype textLength() const;
    QByteArray text() const;

    // Replaces the whole text in one step. Returns false, with the text left as
    // it was, when the control cannot hold the bytes.
    bool setText(QByteArrayView bytes);
    // The same for the bytes of a loaded file, which the caller holds anyway:
    // while the text stays unchanged, they are its bytes, and text() shares
    // them instead of taking the text out of the widget again.
    bool setLoadedText(const QByteArray &bytes);

    // Suspensions nest; the last resume repaints the control once.
    void suspendRepaint();
    void resumeRepaint();

    void notifyTextChanged();

signals:
    // The control's text-changed notification, sent by notifyTextChanged().
    void changed();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    QMimeData *createMimeDataFromSelection() const override;
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // The widget-form text functions would bypass the byte mapping.
    using QPlainTextEdit::appendHtml;
    using QPlainTextEdit::appendPlainText;
    using QPlainTextEdit::insertPlainText;
    using QPlainTextEdit::setPlainText;
    using QPlainTextEdit::toPlainText;

    bool replaceText(QByteArrayView bytes, const QByteArray *kept);
    void forgetText();
    bool insertTypedText(QKeyEvent *event);
    void wrapAnywhereBeforeOverlongWord(const QKeyEvent &event);
    void markPlaceholders(const QRect &area);

    // The bytes of the current text and their length, kept until it changes.
    mutable QByteArray m_text;
    mutable bool m_textKnown = true;
    mutable qsizetype m_textLength = 0;
    mutable bool m_textLengthKnown = true;
    int m_repaintSuspensions = 0;
};
