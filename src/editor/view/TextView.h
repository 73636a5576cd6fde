// A plain-text editing widget over the byte document: it lays out and draws
// only the rows on screen, and takes keys, the mouse, the clipboard, input
// methods and screen readers the way the desktop's edit controls do. The
// caret and the selection are byte offsets; a CR LF is one character.
#pragma once

#include <layout/TextMetrics.h>
#include <layout/WrapMap.h>
#include <text/TextDocument.h>

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <memory>

class LoadedText;
class QMenu;
struct TextViewState;

class TextView : public QAbstractScrollArea
{
    Q_OBJECT
    // For window definitions: the text as UTF-8 with any line breaks, kept
    // with CR LF breaks, and the read-only mode.
    Q_PROPERTY(QString plainText READ plainText WRITE setPlainText)
    Q_PROPERTY(bool readOnly READ isReadOnly WRITE setReadOnly)

public:
    // The exact bytes of a copied selection, beside its UTF-8 text with LF
    // line breaks, so that copying and pasting inside the program keeps
    // every byte.
    static const QString bytesMimeType;

    explicit TextView(QWidget *parent = nullptr);
    ~TextView() override;

    TextDocument &document();
    const TextDocument &document() const;

    // Replaces the whole text without copying the bytes, forgetting the undo
    // history; the caret goes to the start. False, with nothing changed, when
    // the bytes pass the document's capacity.
    bool load(QByteArray bytes);
    // The same for a text read and counted on its way in (LoadedText.h),
    // which the document takes over without counting it again.
    bool load(LoadedText text);

    // --- caret and selection, as byte offsets on character boundaries
    qint64 caret() const;
    qint64 anchor() const;
    qint64 selectionStart() const;
    qint64 selectionEnd() const;
    bool hasSelection() const;
    QByteArray selectedBytes() const;
    // Clamps both offsets to the text and moves them to character starts.
    void setSelection(qint64 anchor, qint64 caret);
    void setCaret(qint64 offset) { setSelection(offset, offset); }

    // Replaces the selection with the bytes as one undo step, as a paste
    // does; nothing in read-only mode. False when the text would pass the
    // capacity.
    bool insertBytes(QByteArrayView bytes);
    // Replaces the bytes from..to, clamped to the text, as one undo step,
    // with the caret after them; nothing in read-only mode. False when the
    // text would pass the capacity.
    bool replaceBytes(qint64 from, qint64 to, QByteArrayView bytes);

    // The text as other programs read it (UTF-8, LF breaks), and a text
    // given so, every line break made CR LF; for short fixed texts.
    QString plainText() const;
    void setPlainText(const QString &text);

    // The standard edit menu for the caret and selection as they are: Undo,
    // Cut, Copy, Paste, Delete and Select All, or in read-only mode only
    // Copy and Select All. The caller owns it.
    QMenu *createStandardContextMenu();

    // Keys and the mouse still move the caret and select, and copy still
    // works, but nothing changes the text.
    void setReadOnly(bool readOnly);
    bool isReadOnly() const;

    // Without scroll bars, as a small memo that shows all it holds has none.
    void setScrollBarsShown(bool shown);

    // Stops painting until the matching resume, which paints once.
    void suspendPainting();
    void resumePainting();

    // The first byte of the top row on screen: what scrolling keeps in place.
    qint64 topOffset() const;
    void scrollToOffset(qint64 offset);
    void ensureCaretVisible();

    // The caret's rectangle, the rectangle of the character at an offset
    // (on screen or not; a line break's is a blank wide) and the offset
    // under a point, in viewport coordinates.
    QRect caretRect() const;
    QRect characterRect(qint64 offset) const;
    qint64 offsetAt(QPoint point);

    WrapMap &wrapMap();
    const TextMetrics &metrics() const;

public slots:
    void undo();
    void redo();
    void cut();
    void copy();
    void paste();
    void deleteSelection();
    void selectAll();

signals:
    // After every change of the text, by the user or through the functions.
    void textChanged();
    void selectionChanged();
    void caretMoved();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void changeEvent(QEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

public:
    // The same with the input method's argument, which Qt's input method
    // passes when the widget offers this form: for the text before and
    // after the caret, how many UTF-16 units it wants.
    Q_INVOKABLE QVariant inputMethodQuery(Qt::InputMethodQuery query, QVariant argument) const;

private:
    // A load of either kind, then the caret at the start and a new layout.
    bool loadWith(const std::function<bool(TextDocument &)> &loadDocument);

    std::unique_ptr<TextViewState> d;
};
