// The script editor control: the program's own text view, seen by the rest of
// the program only as the editor text, a byte string with CR LF line breaks.
// The bytes live in the view's document as they were set, loaded, typed or
// pasted; nothing converts them on the way in or out.
#pragma once

#include <view/TextView.h>

#include <script/TextCapacity.h>
#include <text/LoadedText.h>

#include <QByteArray>
#include <QByteArrayView>

#include <vector>

// The windows reach the editor text through the members below: the main
// window sets the text (setText) and the script load and save
// (ScriptText.h) use setLoadedText, textChunks, holds and
// notifyTextChanged, with TextView's suspendPainting and resumePainting
// around a load. Everything else a window does with the control is what
// any widget offers (font, focus).
class ScriptMemo : public TextView
{
    Q_OBJECT

public:
    // The most bytes the control takes.
    static constexpr qsizetype maxTextLength = TextCapacity::maxLength;

    explicit ScriptMemo(QWidget *parent = nullptr);

    qsizetype textLength() const;
    // A copy of the whole text.
    QByteArray text() const;
    // The text as the document's own pieces, in order, for writing it out
    // without a copy; valid until the next change.
    std::vector<QByteArrayView> textChunks() const;
    // Whether the text is exactly these bytes, without copying it.
    bool holds(QByteArrayView bytes) const;

    // Replaces the whole text in one step, every line break made CR LF.
    // Returns false, with the text left as it was, when the control cannot
    // hold the bytes.
    bool setText(QByteArrayView bytes);
    // The same for the text of a loaded file, whose line breaks are CR LF
    // already and whose lines were counted as it was read: the document
    // takes it over without a copy or a second count.
    bool setLoadedText(LoadedText text);

    // Sends the control's text-changed notification, changed(), once a
    // whole load is done.
    void notifyTextChanged();

signals:
    void changed();
};
