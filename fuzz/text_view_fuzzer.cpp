// The editor control on Qt's offscreen platform, holding random bytes: the
// input is a text to set and a script of edits through the control (selecting,
// inserting, Enter, Backspace, Delete, undo, redo). After every step the text
// is read back from the control's document and compared with a plain byte
// string, the caret must sit on a character, the rows must be those a wrap
// from scratch gives, and the rows on screen are painted.
#include "ReferenceWrap.h"

#include <editor/ScriptMemo.h>
#include <script/ScriptFile.h>
#include <text/Utf8.h>

#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr size_t maxInputBytes = 64 * 1024;

ScriptMemo *memo = nullptr;

void require(bool holds, const char *what)
{
    if (!holds) {
        std::fprintf(stderr, "text_view oracle failed: %s\n", what);
        std::abort();
    }
}

// Reads the input from the front, with zeros once it is used up.
class Input
{
public:
    Input(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}
    bool atEnd() const { return m_at >= m_size; }
    uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    QByteArray bytes(size_t count)
    {
        count = std::min(count, m_size - std::min(m_at, m_size));
        const QByteArray taken(reinterpret_cast<const char *>(m_data + m_at), qsizetype(count));
        m_at += count;
        return taken;
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_at = 0;
};

void press(int key, Qt::KeyboardModifiers modifiers = {}, const QString &text = {})
{
    QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(memo, &event);
}

// Whether the caret lies on a character: not between a CR and its LF, not
// inside a valid UTF-8 sequence.
bool caretOnCharacter(const QByteArray &text, qint64 caret)
{
    if (caret < 0 || caret > text.size())
        return false;
    if (caret > 0 && caret < text.size() && text[caret - 1] == '\r' && text[caret] == '\n')
        return false;
    for (qint64 start = std::max<qint64>(0, caret - 3); start < caret; ++start) {
        const auto *p = reinterpret_cast<const uchar *>(text.constData());
        const int length = Utf8::sequenceLength(p + start, p + text.size());
        if (length > 1 && start + length > caret)
            return false;
    }
    return true;
}

// A key that erases removes one stretch of bytes at the caret or the
// selection, and nothing else.
bool erasedAround(const QByteArray &before, const QByteArray &after, qint64 from, qint64 to)
{
    if (after.size() > before.size())
        return false;
    const qint64 removed = before.size() - after.size();
    // The bytes may have gone from anywhere between the end of the common
    // start and the start of the common end, as in a run of equal bytes.
    qint64 prefix = 0;
    while (prefix < after.size() && before[prefix] == after[prefix])
        ++prefix;
    qint64 suffix = 0;
    while (suffix < after.size() &&
           before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    const qint64 earliest = std::max<qint64>(after.size() - suffix, from - removed);
    const qint64 latest = std::min(prefix, to);
    return earliest <= latest;
}

void checkRows()
{
    WrapMap &rows = memo->wrapMap();
    const QByteArray text = memo->text();
    const QByteArray problem = ReferenceWrap::check(rows, text);
    if (!problem.isEmpty())
        fprintf(stderr, "problem: %s\n", problem.constData());
    require(problem.isEmpty(), "the wrap map's invariants");
    require(rows.rowStarts() == ReferenceWrap::rowStarts(rows, text),
            "rows differ from a fresh wrap");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps a reference to its argument count for its lifetime.
    static int argc = 1;
    static char name[] = "text_view_fuzzer";
    static char *argv[] = {name, nullptr};
    // Never destroyed: the program ends with the fuzzer, and tearing Qt
    // down after the last input checks nothing.
    static QApplication *application = new QApplication(argc, argv);
    Q_UNUSED(application);
    memo = new ScriptMemo;
    memo->resize(400, 300);
    memo->show();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > maxInputBytes)
        return 0;
    Input input(data, size);
    const size_t textSize = size_t(input.byte()) << 8 | input.byte();
    QByteArray model = ScriptFile::normaliseLineBreaks(input.bytes(textSize));
    require(memo->setText(model), "the control refused a small text");
    require(memo->text() == model, "text() differs from the bytes set");
    memo->resize(100 + input.byte() * 2, 300);

    for (int step = 0; step < 64 && !input.atEnd(); ++step) {
        const qint64 length = model.size() + 1;
        const qint64 from = memo->selectionStart();
        const qint64 to = memo->selectionEnd();
        bool modelled = true;
        switch (input.byte() % 9) {
        case 0: {
            const qint64 anchor = (qint64(input.byte()) << 8 | input.byte()) % length;
            const qint64 caret = (qint64(input.byte()) << 8 | input.byte()) % length;
            memo->setSelection(anchor, caret);
            break;
        }
        case 1: {
            const QByteArray inserted = input.bytes(input.byte() % 24);
            require(memo->insertBytes(inserted), "an insert was refused");
            model.replace(from, to - from, inserted);
            break;
        }
        case 2:
            press(Qt::Key_Return, {}, QStringLiteral("\r"));
            model.replace(from, to - from, "\r\n");
            break;
        case 3:
        case 4: {
            const QByteArray before = model;
            press(input.byte() % 2 ? Qt::Key_Backspace : Qt::Key_Delete);
            model = memo->text();
            require(erasedAround(before, model, from, to), "an erase reached beyond the caret");
            break;
        }
        case 5:
            press(Qt::Key_A, {}, QStringLiteral("\u00e9"));
            model.replace(from, to - from, "\xC3\xA9");
            break;
        case 6:
            memo->undo();
            modelled = false;
            break;
        case 7:
            memo->redo();
            modelled = false;
            break;
        case 8:
            memo->resize(60 + input.byte() * 3, 300);
            break;
        }
        if (!modelled)
            model = memo->text();
        require(memo->text() == model, "the control's text differs from the model");
        require(memo->textLength() == model.size(), "textLength() differs from the model");
        require(memo->document().checkInvariants().isEmpty(), "the document's invariants");
        require(caretOnCharacter(model, memo->caret()), "the caret cuts a character");
        require(caretOnCharacter(model, memo->anchor()), "the anchor cuts a character");
        memo->viewport()->repaint();
        checkRows();
    }
    memo->verticalScrollBar()->setValue(memo->verticalScrollBar()->maximum());
    memo->viewport()->repaint();
    require(memo->holds(model), "holds() differs from the model");
    return 0;
}
