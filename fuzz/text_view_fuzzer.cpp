// The editor control on Qt's offscreen platform, holding random bytes: the
// input is a text to set (as a file's bytes, lone CRs and LFs kept, or
// through setText, which makes every line break CR LF) and a script of edits
// through the control (selecting, inserting, Enter, typing, Backspace,
// Delete, undo, redo). A model of the control, with the text as a plain byte
// string, its own reading of UTF-8 and of grapheme clusters (Qt's
// QTextBoundaryFinder over its own decoding) and its own undo history, says
// what each step must do. After every step the control's bytes, caret and
// anchor must be the model's, the rows must be those a wrap from scratch
// gives, and the rows on screen are painted.
#include "TextCharacterModel.h"

#include <editor/ScriptMemo.h>
#include <editor/layout/WrapMap.h>
#include <script/ScriptFile.h>
#include <text/TextDocument.h>

#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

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

// Whether the offset lies on a character by the model's own reading of
// UTF-8: not between a CR and its LF, not inside a valid sequence.
bool onCharacter(const QByteArray &text, qint64 offset)
{
    return offset >= 0 && offset <= text.size() && !TextModel::cutsCharacter(text, offset);
}

// --- what the erasing keys take, read from the model's bytes

// The model's text decoded for Qt's boundary rules: each valid sequence as
// Qt's own UTF-8 decoder reads it, each byte that is not text as a control
// character, which stays a cluster of its own as the view shows it. A CR LF
// stays CR and LF, which Unicode makes one cluster.
struct Decoded
{
    QString text;
    std::vector<qint64> byteOf;  // the byte offset of each position, and of the end
    std::vector<int> positionOf; // the position of each byte offset; -1 inside a character
};

Decoded decode(const QByteArray &bytes)
{
    Decoded decoded;
    decoded.positionOf.assign(size_t(bytes.size()) + 1, -1);
    for (const TextModel::Character &character : TextModel::characters(bytes)) {
        decoded.positionOf[size_t(character.start)] = int(decoded.text.size());
        const bool valid = TextModel::validSequenceAt(bytes, character.start) != 0;
        const QString part = valid ? QString::fromUtf8(bytes.constData() + character.start,
                                                       character.end - character.start)
                                   : QString(QChar(u'\u0001'));
        decoded.text += part;
        decoded.byteOf.insert(decoded.byteOf.end(), size_t(part.size()), character.start);
    }
    decoded.positionOf[size_t(bytes.size())] = int(decoded.text.size());
    decoded.byteOf.push_back(bytes.size());
    return decoded;
}

char32_t codePointAt(const QString &text, int position)
{
    if (text[position].isHighSurrogate() && position + 1 < text.size() &&
        text[position + 1].isLowSurrogate())
        return QChar::surrogateToUcs4(text[position], text[position + 1]);
    return text[position].unicode();
}

bool isRegionalIndicator(char32_t codePoint)
{
    return codePoint >= 0x1F1E6 && codePoint <= 0x1F1FF;
}

// The view finds clusters in a window of a few hundred bytes around the
// caret, so that a key costs the same in a line of any length; a cluster, or
// a run of flags whose pairing starts, farther away than this is cut at the
// window's edge, and the erase is then only checked to be one at the caret.
constexpr qint64 clusterReach = 200;

struct Erase
{
    qint64 from = 0;
    qint64 to = 0;
    bool exact = true;
};

// What Backspace (back) or Delete takes at the caret when nothing is
// selected. Delete takes the grapheme cluster after the caret. Backspace
// takes the last code point of the cluster before it, so that a mistyped
// accent, Indic vowel sign or virama, Thai tone mark or Hangul jamo is taken
// back alone, but the whole of what is one thing to the eye: a CR LF, a
// control character or a byte that is not text, an emoji sequence or a flag
// (a cluster that starts with a symbol, or that holds the emoji presentation
// selector or the keycap mark).
Erase expectedErase(const QByteArray &bytes, qint64 caret, bool back)
{
    if (back ? caret == 0 : caret == bytes.size())
        return {caret, caret};
    const Decoded decoded = decode(bytes);
    const int position = decoded.positionOf[size_t(caret)];
    require(position >= 0, "the model's caret cuts a character");
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, decoded.text);
    finder.setPosition(position);
    const int previous = position > 0 ? int(finder.toPreviousBoundary()) : 0;
    finder.setPosition(position);
    const int next = position < decoded.text.size() ? int(finder.toNextBoundary()) : position;
    require(previous >= 0 && next >= position, "no grapheme boundary around the caret");

    int context = previous;
    while (context >= 2 && isRegionalIndicator(codePointAt(decoded.text, context - 2)))
        context -= 2;
    const bool exact = caret - decoded.byteOf[size_t(context)] <= clusterReach &&
                       decoded.byteOf[size_t(next)] - caret <= clusterReach;
    if (!back)
        return {caret, decoded.byteOf[size_t(next)], exact};

    const QString &text = decoded.text;
    const QChar::Category first = QChar::category(codePointAt(text, previous));
    bool whole = first == QChar::Other_Control || first == QChar::Symbol_Other;
    for (int at = previous; at < position; ++at)
        whole = whole || text[at] == u'\uFE0F' || text[at] == u'\u20E3';
    int start = previous;
    if (!whole) {
        start = position - 1;
        if (start > previous && text[start].isLowSurrogate() && text[start - 1].isHighSurrogate())
            --start;
    }
    return {decoded.byteOf[size_t(start)], caret, exact};
}

// --- the undo history, by the rule at TextDocument::EditKind

using Kind = TextDocument::EditKind;

struct Edit
{
    qint64 offset;
    QByteArray removed;
    QByteArray inserted;
};

// The places a step touched, as a set of offsets kept through each of its
// changes: every byte it put in and every place it took bytes from, in the
// text as it stands after the step. Undo selects from the first to the last.
struct Touched
{
    std::set<qint64> offsets;

    void change(qint64 offset, qint64 removed, qint64 inserted)
    {
        std::set<qint64> moved;
        for (const qint64 at : offsets) {
            if (at <= offset)
                moved.insert(at);
            else if (at >= offset + removed)
                moved.insert(at - removed + inserted);
            else
                moved.insert(offset + inserted);
        }
        moved.insert(offset);
        moved.insert(offset + inserted);
        offsets = std::move(moved);
    }
};

// The model of the control: its bytes, its caret and anchor, and its undo
// steps. Typing joins the step before it when that step ended by putting in
// text that ends in no line break and the typing goes on where that text
// ends, unless the typing is a line break; Backspace and Delete of one
// character join an erasing step that erased last just after or at the same
// place; nothing else joins. Moving the caret and undo or redo end the run.
struct Model
{
    QByteArray text;
    qint64 anchor = 0;
    qint64 caret = 0;
    std::vector<std::vector<Edit>> undoSteps;
    std::vector<std::vector<Edit>> redoSteps;
    Kind openRun = Kind::Other;

    qint64 from() const { return std::min(anchor, caret); }
    qint64 to() const { return std::max(anchor, caret); }

    void load(const QByteArray &bytes)
    {
        *this = Model{};
        text = bytes;
    }

    void select(qint64 newAnchor, qint64 newCaret)
    {
        anchor = TextModel::characterStart(text, newAnchor);
        caret = TextModel::characterStart(text, newCaret);
        openRun = Kind::Other;
    }

    static bool isLineBreak(char c) { return c == '\r' || c == '\n'; }

    void replace(qint64 start, qint64 end, const QByteArray &bytes, Kind kind)
    {
        if (start == end && bytes.isEmpty())
            return;
        Edit edit{start, text.mid(start, end - start), bytes};
        redoSteps.clear();
        bool joins = false;
        if (!undoSteps.empty() && kind == openRun) {
            const Edit &last = undoSteps.back().back();
            if (kind == Kind::Typing)
                joins = std::none_of(bytes.begin(), bytes.end(), isLineBreak) &&
                        start == last.offset + last.inserted.size();
            else if (kind == Kind::Erasing)
                joins = bytes.isEmpty() && last.inserted.isEmpty() &&
                        (end == last.offset || start == last.offset);
        }
        if (joins) {
            undoSteps.back().push_back(edit);
        } else {
            undoSteps.push_back({edit});
            if (kind == Kind::Erasing)
                openRun = Kind::Erasing;
            else
                openRun =
                    !bytes.isEmpty() && !isLineBreak(bytes.back()) ? Kind::Typing : Kind::Other;
        }
        text.replace(start, end - start, bytes);
        anchor = caret = TextModel::characterStart(text, start + bytes.size());
    }

    // Takes back the last step, selecting what it touched; false when there
    // is none.
    bool undo()
    {
        if (undoSteps.empty())
            return false;
        std::vector<Edit> step = std::move(undoSteps.back());
        undoSteps.pop_back();
        Touched touched;
        for (auto edit = step.rbegin(); edit != step.rend(); ++edit) {
            text.replace(edit->offset, edit->inserted.size(), edit->removed);
            touched.change(edit->offset, edit->inserted.size(), edit->removed.size());
        }
        redoSteps.push_back(std::move(step));
        openRun = Kind::Other;
        select(*touched.offsets.begin(), *touched.offsets.rbegin());
        return true;
    }

    // Makes the last undone step again, the caret after what it touched.
    bool redo()
    {
        if (redoSteps.empty())
            return false;
        std::vector<Edit> step = std::move(redoSteps.back());
        redoSteps.pop_back();
        Touched touched;
        for (const Edit &edit : step) {
            text.replace(edit.offset, edit.removed.size(), edit.inserted);
            touched.change(edit.offset, edit.removed.size(), edit.inserted.size());
        }
        undoSteps.push_back(std::move(step));
        openRun = Kind::Other;
        select(*touched.offsets.rbegin(), *touched.offsets.rbegin());
        return true;
    }
};

// The erase the control made when the cluster reaches past the view's
// window: one run of bytes taken at the caret, on the side the key points
// to, starting and ending on characters.
Erase eraseMade(const QByteArray &before, const QByteArray &after, qint64 caret, bool back)
{
    const qint64 removed = before.size() - after.size();
    const qint64 from = back ? caret - removed : caret;
    const qint64 to = back ? caret : caret + removed;
    require(removed > 0 && removed <= 2 * clusterReach + 64 && from >= 0 && to <= before.size() &&
                onCharacter(before, from) && onCharacter(before, to) &&
                after == before.left(from) + before.mid(to),
            "an erase past the view's window took more than a run at the caret");
    return {from, to};
}

// The view's rows are in the real font, which the reference of the rule
// (the wrap map fuzzer's oracle) cannot measure: here the view's map, kept
// up to date through every key, must show the rows of a map that has only
// ever seen the final bytes.
void checkRows()
{
    WrapMap &rows = memo->wrapMap();
    const QByteArray text = memo->text();
    const QByteArray problem = rows.checkInvariants();
    if (!problem.isEmpty())
        fprintf(stderr, "problem: %s\n", problem.constData());
    require(problem.isEmpty(), "the wrap map's invariants");
    TextDocument fresh;
    fresh.load(text);
    WrapMap freshRows(fresh, rows.metrics(), rows.width(), rows.segment());
    require(rows.rowStarts() == freshRows.rowStarts(), "rows differ from a fresh wrap");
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
    // The top bit of the length's low byte says how the text comes in: as a
    // loaded file's bytes, kept as they are, lone CRs and LFs too, or set
    // with its line breaks made CR LF.
    const uint8_t high = input.byte();
    const uint8_t low = input.byte();
    const bool asLoaded = low & 0x80;
    const size_t textSize = size_t(high) << 8 | (low & 0x7F);
    const QByteArray start = input.bytes(textSize);
    Model model;
    if (asLoaded) {
        model.load(start);
        require(memo->setLoadedText(LoadedText(start)), "the control refused a small text");
    } else {
        model.load(ScriptFile::normaliseLineBreaks(start));
        require(memo->setText(start), "the control refused a small text");
    }
    require(memo->text() == model.text, "text() differs from the bytes set");
    memo->resize(100 + input.byte() * 2, 300);

    for (int step = 0; step < 64 && !input.atEnd(); ++step) {
        const qint64 length = model.text.size() + 1;
        const qint64 from = model.from();
        const qint64 to = model.to();
        const char *what = "";
        switch (input.byte() % 9) {
        case 0: {
            what = "after a selection";
            const qint64 anchor = (qint64(input.byte()) << 8 | input.byte()) % length;
            const qint64 caret = (qint64(input.byte()) << 8 | input.byte()) % length;
            memo->setSelection(anchor, caret);
            model.select(anchor, caret);
            break;
        }
        case 1: {
            what = "after an insert";
            const QByteArray inserted = input.bytes(input.byte() % 24);
            require(memo->insertBytes(inserted), "an insert was refused");
            model.replace(from, to, inserted, Kind::Other);
            break;
        }
        case 2:
            what = "after Enter";
            press(Qt::Key_Return, {}, QStringLiteral("\r"));
            model.replace(from, to, "\r\n", Kind::Typing);
            break;
        case 3:
        case 4: {
            const bool back = input.byte() % 2;
            what = back ? "after Backspace" : "after Delete";
            const QByteArray before = model.text;
            press(back ? Qt::Key_Backspace : Qt::Key_Delete);
            if (from != to) {
                model.replace(from, to, {}, Kind::Other);
                break;
            }
            Erase erase = expectedErase(before, from, back);
            if (!erase.exact)
                erase = eraseMade(before, memo->text(), from, back);
            model.replace(erase.from, erase.to, {}, Kind::Erasing);
            break;
        }
        case 5:
            what = "after typing";
            press(Qt::Key_A, {}, QStringLiteral("\u00e9"));
            model.replace(from, to, "\xC3\xA9", Kind::Typing);
            break;
        case 6:
            what = "after undo";
            press(Qt::Key_Z, Qt::ControlModifier);
            model.undo();
            break;
        case 7:
            what = "after redo";
            press(Qt::Key_Y, Qt::ControlModifier);
            model.redo();
            break;
        case 8:
            what = "after a resize";
            memo->resize(60 + input.byte() * 3, 300);
            break;
        }
        const QByteArray shown = memo->text();
        if (shown != model.text) {
            qsizetype at = 0;
            while (at < shown.size() && at < model.text.size() && shown[at] == model.text[at])
                ++at;
            const qsizetype around = std::max<qsizetype>(0, at - 8);
            std::fprintf(stderr,
                         "step %d %s, from byte %lld: the control holds %s\n"
                         "  the model holds %s\n",
                         step, what, qlonglong(around),
                         shown.mid(around, 24).toHex(' ').constData(),
                         model.text.mid(around, 24).toHex(' ').constData());
            require(false, "the control's text differs from the model");
        }
        if (memo->anchor() != model.anchor || memo->caret() != model.caret) {
            std::fprintf(stderr,
                         "step %d %s: the control selects %lld to %lld, the model %lld to %lld\n",
                         step, what, qlonglong(memo->anchor()), qlonglong(memo->caret()),
                         qlonglong(model.anchor), qlonglong(model.caret));
            require(false, "the control's caret or anchor differs from the model");
        }
        require(memo->textLength() == model.text.size(), "textLength() differs from the model");
        require(memo->document().checkInvariants().isEmpty(), "the document's invariants");
        require(onCharacter(model.text, memo->caret()), "the caret cuts a character");
        require(onCharacter(model.text, memo->anchor()), "the anchor cuts a character");
        memo->viewport()->repaint();
        checkRows();
    }
    memo->verticalScrollBar()->setValue(memo->verticalScrollBar()->maximum());
    memo->viewport()->repaint();
    require(memo->holds(model.text), "holds() differs from the model");
    return 0;
}
