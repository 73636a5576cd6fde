// The editor control itself on Qt's offscreen platform: whatever bytes are set
// as its text come back from it with only their line breaks normalised, also
// after the control has laid out and painted them. The text is read back from
// the widget after an edit, never from what the control kept of the bytes set.
#include <editor/ScriptMemo.h>
#include <script/ScriptFile.h>

#include <QApplication>
#include <QScrollBar>
#include <QTextCursor>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Layout and painting are slow. The control reads the widget's text in pieces
// of 16 KiB, so inputs go a few pieces beyond that to reach their seams.
constexpr size_t maxInputBytes = 64 * 1024;

ScriptMemo *memo = nullptr;

void require(bool holds, const char *what)
{
    if (!holds) {
        std::fprintf(stderr, "script_memo oracle failed: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps a reference to its argument count for its lifetime.
    static int argc = 1;
    static char name[] = "script_memo_fuzzer";
    static char *argv[] = {name, nullptr};
    static QApplication application(argc, argv);
    memo = new ScriptMemo;
    memo->resize(400, 300);
    memo->show();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > maxInputBytes)
        return 0;
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    const QByteArray expected = ScriptFile::normaliseLineBreaks(input);

    require(memo->setText(input), "the control refused a small text");
    require(memo->text() == expected, "text() differs from the bytes set");

    // An edit that leaves the text as it was: from here on the text can only
    // come out of the widget itself.
    QTextCursor cursor = memo->textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QStringLiteral("x"));
    cursor.deletePreviousChar();
    require(memo->textLength() == expected.size(), "textLength() differs from the bytes set");
    require(memo->text() == expected, "the widget's text differs from the bytes set");

    // Lay out and paint the text, the end of it too, then ask again.
    memo->verticalScrollBar()->setValue(memo->verticalScrollBar()->maximum());
    memo->viewport()->repaint();
    require(memo->text() == expected, "text() changed by layout or painting");
    return 0;
}
