// The editor control on Qt's offscreen platform, holding random bytes: the
// input is a text to set (as a file's bytes, lone CRs and LFs kept, or
// through setText, which makes every line break CR LF) and a script of edits
// through the control (selecting, inserting, Enter, typing, Backspace,
// Delete, the arrows, Home, End and the word keys, with and without Shift,
// undo, redo). A model of the control, with the text as a plain byte string,
// its own reading of UTF-8 and of grapheme clusters (Qt's QTextBoundaryFinder
// over its own decoding), Unicode's emoji grammar (EmojiSequence.h), the word
// rule (TextWordModel.h) and its own undo history, says what each step must
// do. After every step the control's bytes, caret and anchor must be the
// model's; every few steps the rows the view marked as changed are painted,
// and at the end every row on screen. The view's rows must be those of a
// fresh wrap map of the same bytes: the same code built from scratch, which
// checks that edits leave no trace (after a step, for the lines it changed;
// after a load, a change of width and the script, for the whole text); the
// wrap rule itself is checked by the wrap map fuzzer's reference and by
// WrapFit_test against Qt's layout.
#include "EmojiSequence.h"
#include "TextCharacterModel.h"
#include "TextWordModel.h"

#include <editor/ScriptMemo.h>
#include <editor/layout/WrapMap.h>
#include <script/ScriptFile.h>
#include <text/TextDocument.h>

#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QWindow>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

namespace {

constexpr size_t maxInputBytes = 64 * 1024;
// The text an input sets is cut to this: room for lines of many wrapped
// rows, longer than the view's window around the caret (a few hundred
// bytes) and than the wrap's window of 512 characters, and for every text
// of the corpus's scripts, while an edit in a long line, which wraps the
// rest of the line again (and the check after it, the whole line), stays
// cheap enough to run thousands of scripts.
constexpr size_t maxTextBytes = 4096;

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
// its code point (a byte order mark too), each byte that is not text as a
// control character, which stays a cluster of its own as the view shows it.
// A CR LF stays CR and LF, which Unicode makes one cluster.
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
        const char32_t point = valid ? TextModel::codePointOf(bytes, character.start) : 0x0001;
        const QString part = QStringView(QChar::fromUcs4(point)).toString();
        decoded.text += part;
        decoded.byteOf.insert(decoded.byteOf.end(), size_t(part.size()), character.start);
    }
    decoded.positionOf[size_t(bytes.size())] = int(decoded.text.size());
    decoded.byteOf.push_back(bytes.size());
    return decoded;
}

// A CR LF is one cluster (Unicode's rule GB3), which Qt 6.4's finder splits
// after an Indic letter: a boundary between the two moves out of the pair,
// the way the search went.
qint64 outsideCrLf(const QByteArray &bytes, qint64 offset, bool forward)
{
    if (!TextModel::isCrLfAt(bytes, offset - 1))
        return offset;
    return forward ? offset + 1 : offset - 1;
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
// window's edge, and the erase is then only checked to be a part of the
// exact one, next to the caret.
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
// control character or a byte that is not text, and an emoji sequence (a
// flag, a keycap, a skin tone, emoji joined into one) as Unicode's emoji
// standard defines one.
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

    // What decides each key lies on its own side of the caret: for
    // Backspace the cluster before it, for Delete the cluster after it; both
    // read back over a run of regional indicators for the pairing of flags.
    const auto runOfFlagsBefore = [&](int at) {
        while (at >= 2 && isRegionalIndicator(codePointAt(decoded.text, at - 2)))
            at -= 2;
        return decoded.byteOf[size_t(at)];
    };
    if (!back) {
        const bool exact = decoded.byteOf[size_t(next)] - caret <= clusterReach &&
                           caret - runOfFlagsBefore(position) <= clusterReach;
        return {caret, outsideCrLf(bytes, decoded.byteOf[size_t(next)], true), exact};
    }
    const bool exact = caret - runOfFlagsBefore(previous) <= clusterReach;

    const QString &text = decoded.text;
    const bool whole = QChar::category(codePointAt(text, previous)) == QChar::Other_Control ||
                       EmojiSequence::matches(text.mid(previous, position - previous));
    int start = previous;
    if (!whole) {
        start = position - 1;
        if (start > previous && text[start].isLowSurrogate() && text[start - 1].isHighSurrogate())
            --start;
    }
    return {outsideCrLf(bytes, decoded.byteOf[size_t(start)], false), caret, exact};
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
    // Whether the caret shows at the end of the row before a wrap at its
    // offset (after End) rather than at the start of the row after it.
    bool atRowEnd = false;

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
        atRowEnd = false;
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
        atRowEnd = false;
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

// The erase the control made when what decides it reaches past the view's
// window: a run of bytes taken at the caret, on the side the key points to,
// that is a non-empty part of the exact erase next to the caret, starting and
// ending on characters.
Erase eraseMade(const QByteArray &before, const QByteArray &after, const Erase &exact, bool back)
{
    const qint64 removed = before.size() - after.size();
    const qint64 from = back ? exact.to - removed : exact.from;
    const qint64 to = back ? exact.to : exact.from + removed;
    require(removed > 0 && from >= exact.from && to <= exact.to && onCharacter(before, from) &&
                onCharacter(before, to) && after == before.left(from) + before.mid(to),
            "an erase past the view's window took more than a part of the erase at the caret");
    return {from, to};
}

// --- the caret keys, by the rules the view follows

// The line that holds the offset, without its line break.
struct Line
{
    qint64 start;
    qint64 end;
};

Line lineAround(const QByteArray &text, qint64 offset)
{
    qint64 start = offset;
    while (start > 0 && text[start - 1] != '\r' && text[start - 1] != '\n')
        --start;
    qint64 end = offset;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n')
        ++end;
    return {start, end};
}

// A line reads right to left when its first strong character does, as
// Qt's engine finds it.
bool readsRightToLeft(const QByteArray &text, qint64 offset)
{
    const Line line = lineAround(text, offset);
    return decode(text.mid(line.start, line.end - line.start)).text.isRightToLeft();
}

// Whether a left-to-right line shows its characters in their logical order:
// it holds nothing the bidirectional algorithm raises to an odd level (a
// right-to-left letter, an Arabic digit, an explicit embedding, override or
// isolate). Then Left and Right step by grapheme cluster.
bool showsInLogicalOrder(const QByteArray &text, qint64 offset)
{
    const Line line = lineAround(text, offset);
    const QString decoded = decode(text.mid(line.start, line.end - line.start)).text;
    if (decoded.isRightToLeft())
        return false;
    for (int at = 0; at < decoded.size(); ++at) {
        switch (QChar::direction(codePointAt(decoded, at))) {
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirAN:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirLRE:
        case QChar::DirLRO:
        case QChar::DirPDF:
        case QChar::DirRLI:
        case QChar::DirLRI:
        case QChar::DirFSI:
        case QChar::DirPDI:
            return false;
        default:
            break;
        }
    }
    return true;
}

// The grapheme boundary after (forward) or before the offset, by Qt's
// finder over the model's decoding.
qint64 clusterEdge(const QByteArray &bytes, qint64 offset, bool forward)
{
    const Decoded decoded = decode(bytes);
    const int position = decoded.positionOf[size_t(offset)];
    require(position >= 0, "the model's caret cuts a character");
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, decoded.text);
    finder.setPosition(position);
    const qsizetype edge = forward ? finder.toNextBoundary() : finder.toPreviousBoundary();
    return edge < 0 ? offset : outsideCrLf(bytes, decoded.byteOf[size_t(edge)], forward);
}

// A screen row of the view: where it starts, where its text ends (before a
// line break) and where the next row starts.
struct Row
{
    qint64 start;
    qint64 end;
    qint64 next;
};

Row caretRow(const Model &model, const std::vector<qint64> &rowStarts)
{
    const QByteArray &text = model.text;
    size_t index = size_t(std::upper_bound(rowStarts.begin(), rowStarts.end(), model.caret) -
                          rowStarts.begin()) - 1;
    const bool afterBreak =
        model.caret > 0 && (text[model.caret - 1] == '\r' || text[model.caret - 1] == '\n');
    if (model.atRowEnd && index > 0 && rowStarts[index] == model.caret && !afterBreak)
        --index;
    const qint64 start = rowStarts[index];
    const qint64 next = index + 1 < rowStarts.size() ? rowStarts[index + 1] : text.size();
    qint64 end = next;
    if (next > start && index + 1 < rowStarts.size() && (text[next - 1] == '\n' || text[next - 1] == '\r'))
        end = next - (next - 2 >= start && text[next - 2] == '\r' && text[next - 1] == '\n' ? 2 : 1);
    return {start, end, next};
}

// Where a caret move lands, and whether the model knows it exactly. When it
// does not, for a run longer than the view's window, the control's caret
// must lie past the caret toward `to`, and not beyond it; in a line with
// text of both directions, where Qt's engine orders what is on screen, it
// must stay in that line or reach the edge of the line before or after it.
struct Move
{
    qint64 to;
    bool exact = true;
    bool bidirectional = false;
};

enum class CaretKey
{
    Left,
    Right,
    Home,
    End,
    WordLeft,
    WordRight,
    WordErasedBack,
    WordErasedForward,
};

constexpr int caretKeyCount = 8;

const char *nameOf(CaretKey key, bool shift)
{
    static const char *const names[] = {"Left",  "Right", "Home", "End", "Ctrl+Left",
                                        "Ctrl+Right", "Ctrl+Backspace", "Ctrl+Delete"};
    static const char *const shifted[] = {"Shift+Left",       "Shift+Right",
                                          "Shift+Home",       "Shift+End",
                                          "Shift+Ctrl+Left",  "Shift+Ctrl+Right",
                                          "Ctrl+Backspace",   "Ctrl+Delete"};
    return (shift ? shifted : names)[int(key)];
}

Move wordMove(const QByteArray &text, qint64 from, bool forward)
{
    const qint64 to = forward ? TextWordModel::nextWord(text, from)
                              : TextWordModel::previousWord(text, from);
    return {to, std::abs(to - from) <= clusterReach};
}

// Where a caret key takes the caret, by the model alone.
Move caretMove(const Model &model, CaretKey key, bool shift, const std::vector<qint64> &rowStarts)
{
    const QByteArray &text = model.text;
    const qint64 caret = model.caret;
    switch (key) {
    case CaretKey::Left:
    case CaretKey::Right: {
        const bool toRight = key == CaretKey::Right;
        if (!shift && model.anchor != caret) {
            // A selection gives way to its end on the side the key points.
            const bool startOnLeft = !readsRightToLeft(text, caret);
            return {toRight == startOnLeft ? model.to() : model.from()};
        }
        if (!showsInLogicalOrder(text, caret))
            return {caret, false, true};
        const qint64 to = clusterEdge(text, caret, toRight);
        return {to, std::abs(to - caret) <= clusterReach};
    }
    case CaretKey::Home:
        return {caretRow(model, rowStarts).start};
    case CaretKey::End:
        return {caretRow(model, rowStarts).end};
    case CaretKey::WordLeft:
    case CaretKey::WordRight:
        return wordMove(text, caret, (key == CaretKey::WordRight) != readsRightToLeft(text, caret));
    default:
        return {caret};
    }
}

// Whether the control's caret is an acceptable inexact answer: past the
// caret toward the exact answer, and not beyond it.
bool within(qint64 made, qint64 from, qint64 to)
{
    if (from == to)
        return made == from;
    return from < to ? made > from && made <= to : made < from && made >= to;
}

void pressCaretKey(CaretKey key, bool shift)
{
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    const Qt::KeyboardModifiers more = shift ? Qt::ShiftModifier : Qt::NoModifier;
    switch (key) {
    case CaretKey::Left: press(Qt::Key_Left, more); break;
    case CaretKey::Right: press(Qt::Key_Right, more); break;
    case CaretKey::Home: press(Qt::Key_Home, more); break;
    case CaretKey::End: press(Qt::Key_End, more); break;
    case CaretKey::WordLeft: press(Qt::Key_Left, ctrl | more); break;
    case CaretKey::WordRight: press(Qt::Key_Right, ctrl | more); break;
    case CaretKey::WordErasedBack: press(Qt::Key_Backspace, ctrl); break;
    case CaretKey::WordErasedForward: press(Qt::Key_Delete, ctrl); break;
    }
}

// Presses a caret or word key on the control and makes the model follow it.
void caretKeyStep(Model &model, CaretKey key, bool shift)
{
    if (key == CaretKey::WordErasedBack || key == CaretKey::WordErasedForward) {
        const bool back = key == CaretKey::WordErasedBack;
        const QByteArray before = model.text;
        const qint64 from = model.from();
        const qint64 to = model.to();
        pressCaretKey(key, false);
        if (from != to) {
            model.replace(from, to, {}, Kind::Other);
            return;
        }
        const Move word = wordMove(before, from, !back);
        Erase erase = back ? Erase{word.to, from} : Erase{from, word.to};
        if (!word.exact && erase.from != erase.to)
            erase = eraseMade(before, memo->text(), erase, back);
        model.replace(erase.from, erase.to, {}, Kind::Other);
        return;
    }
    const std::vector<qint64> rowStarts =
        key == CaretKey::Home || key == CaretKey::End ? memo->wrapMap().rowStarts()
                                                      : std::vector<qint64>{};
    const Move move = caretMove(model, key, shift, rowStarts);
    pressCaretKey(key, shift);
    qint64 to = move.to;
    if (move.bidirectional) {
        to = memo->caret();
        const Line line = lineAround(model.text, model.caret);
        const QByteArray &text = model.text;
        const qint64 previousEnd =
            line.start - (line.start >= 2 && text.mid(line.start - 2, 2) == "\r\n" ? 2 : 1);
        const qint64 nextStart = line.end + (text.mid(line.end, 2) == "\r\n" ? 2 : 1);
        require(((to >= line.start && to <= line.end) || to == previousEnd || to == nextStart) &&
                    onCharacter(model.text, to),
                "an arrow in a line of both directions left the line");
    } else if (!move.exact) {
        to = memo->caret();
        require(within(to, model.caret, move.to) && onCharacter(model.text, to),
                "a caret key past the view's window went the wrong way");
    }
    const qint64 anchor = shift ? model.anchor : to;
    const bool atRowEnd = key == CaretKey::End && [&] {
        const Row row = caretRow(model, rowStarts);
        return row.end == row.next && row.next < model.text.size() && row.start < row.end;
    }();
    model.select(anchor, to);
    model.atRowEnd = atRowEnd;
}

// --- the rows
//
// The view's rows are in the real font, which the reference of the rule
// (the wrap map fuzzer's oracle) cannot measure: here a wrap map that has
// only ever seen the bytes it wraps is the reference. A wrap of the whole
// text after every step costs twice what the steps do, so each check wraps
// what can have changed: the whole text after a load and after a
// change of width; after an edit, the lines it changed, as rows depend on
// their own line's text and the width alone, while every other line must
// keep the rows it had; and the whole text at the end of the script, which
// also catches a wrong row that a later step took away again.

// The wrap map's own sums and stretch rules.
void checkMapInvariants()
{
    const QByteArray problem = memo->wrapMap().checkInvariants();
    if (!problem.isEmpty())
        std::fprintf(stderr, "problem: %s\n", problem.constData());
    require(problem.isEmpty(), "the wrap map's invariants");
}

// The view's map, kept up to date through every key, must show the rows of
// a map that has only ever seen the final bytes.
void checkRows()
{
    checkMapInvariants();
    WrapMap &rows = memo->wrapMap();
    TextDocument fresh;
    fresh.load(memo->text());
    WrapMap freshRows(fresh, rows.metrics(), rows.width(), rows.segment());
    require(rows.rowStarts() == freshRows.rowStarts(), "rows differ from a fresh wrap");
}

// The bytes before `offset` that stay where they are with the line breaks
// they hold: the start of a line that a change at `offset` leaves alone, as
// are all the lines before it. The last byte before `offset` is not looked
// at, as a change can join it as a CR to an LF or split it from one.
qint64 linesKeptBefore(const QByteArray &text, qint64 offset)
{
    for (qint64 at = offset - 2; at >= 0; --at) {
        if (text[at] == '\n')
            return at + 1;
        if (text[at] == '\r')
            return text[at + 1] == '\n' ? at + 2 : at + 1;
    }
    return 0;
}

// The same after a change that ends at `offset`: where the first line that
// the change leaves alone starts, past the line break after the byte at
// `offset`; past the text's end when the change reaches into its last line.
qint64 linesKeptAfter(const QByteArray &text, qint64 offset)
{
    for (qint64 at = offset + 1; at < text.size(); ++at) {
        if (text[at] == '\n')
            return at + 1;
        if (text[at] == '\r')
            return at + 1 < text.size() && text[at + 1] == '\n' ? at + 2 : at + 1;
    }
    return text.size() + 1;
}

// The row starts the view's map shows in [from, to), from a line start,
// each row found by its offset as the view finds the rows it draws.
std::vector<qint64> viewRowsIn(qint64 from, qint64 to)
{
    WrapMap &rows = memo->wrapMap();
    std::vector<qint64> starts;
    for (qint64 at = from; at < to;) {
        const WrapMap::Row row = rows.row(rows.rowOf(at));
        starts.push_back(row.start);
        require(row.next > at, "a row of the view's map ends where it starts");
        at = row.next;
    }
    return starts;
}

void requireSameRows(const std::vector<qint64> &shown, const std::vector<qint64> &expected,
                     const char *what)
{
    if (shown == expected)
        return;
    size_t at = 0;
    while (at < shown.size() && at < expected.size() && shown[at] == expected[at])
        ++at;
    const auto list = [at](const std::vector<qint64> &starts) {
        QByteArray listed;
        for (size_t i = at >= 2 ? at - 2 : 0; i < starts.size() && i < at + 4; ++i)
            listed += ' ' + QByteArray::number(starts[i]);
        return listed;
    };
    std::fprintf(stderr, "row starts from row %zu: the view's map has%s\n  expected%s\n", at,
                 list(shown).constData(), list(expected).constData());
    require(false, what);
}

// The rows the view's map holds exactly: those of its measured stretches,
// read without measuring anything.
struct MeasuredRows
{
    std::vector<WrapMap::MeasuredStretch> stretches;
    qint64 length = 0;

    // The row starts in [from, to), when measured stretches cover all of it.
    bool startsIn(qint64 from, qint64 to, std::vector<qint64> &starts) const
    {
        qint64 covered = from;
        for (const WrapMap::MeasuredStretch &stretch : stretches) {
            // The last stretch also holds the row of an empty last line,
            // which starts at the text's end.
            const qint64 end = stretch.to == length ? length + 1 : stretch.to;
            if (end <= from || stretch.from >= to)
                continue;
            if (stretch.from > covered)
                return false;
            covered = end;
            for (const qint64 start : stretch.rowStarts) {
                if (start >= from && start < to)
                    starts.push_back(start);
            }
        }
        return covered >= to;
    }
};

MeasuredRows measuredRows()
{
    return {memo->wrapMap().measuredStretches(), memo->textLength()};
}

// Follows the view's rows from step to step, from the rows it had before.
class RowWatch
{
public:
    // After a load and after a change of width: every row.
    void checkAll()
    {
        checkRows();
        m_before = measuredRows();
        m_width = memo->wrapMap().width();
    }

    // After a step that took the text from `before` to `after`.
    void checkStep(const QByteArray &before, const QByteArray &after)
    {
        WrapMap &rows = memo->wrapMap();
        if (rows.width() != m_width) {
            checkAll();
            return;
        }
        checkMapInvariants();
        // What the step changed: [same, after.size() - sameAtEnd) of `after`.
        const qint64 shorter = std::min(before.size(), after.size());
        qint64 same = 0;
        while (same < shorter && before[same] == after[same])
            ++same;
        qint64 sameAtEnd = 0;
        while (sameAtEnd < shorter - same &&
               before[before.size() - 1 - sameAtEnd] == after[after.size() - 1 - sameAtEnd])
            ++sameAtEnd;
        const qint64 shift = after.size() - before.size();
        qint64 from = after.size() + 1;
        qint64 to = from;
        if (before != after) {
            from = linesKeptBefore(after, same);
            to = linesKeptAfter(after, after.size() - sameAtEnd);
            const qint64 end = std::min(to, after.size());
            TextDocument lines;
            lines.load(after.mid(from, end - from));
            WrapMap wrap(lines, rows.metrics(), rows.width(), rows.segment());
            std::vector<qint64> expected;
            for (const qint64 start : wrap.rowStarts()) {
                if (from + start < end)
                    expected.push_back(from + start);
            }
            requireSameRows(viewRowsIn(from, end), expected,
                            "the rows of the lines a step changed differ from a wrap of those "
                            "lines alone");
        }
        // Every other line keeps its rows, where the map held them exactly
        // both before and after the step.
        const MeasuredRows now = measuredRows();
        const auto keeps = [&](qint64 zoneFrom, qint64 zoneTo, qint64 moved) {
            std::vector<qint64> kept;
            std::vector<qint64> shown;
            if (!m_before.startsIn(zoneFrom - moved, zoneTo - moved, kept) ||
                !now.startsIn(zoneFrom, zoneTo, shown))
                return;
            for (qint64 &start : kept)
                start += moved;
            requireSameRows(shown, kept, "a step moved the rows of a line it did not change");
        };
        keeps(0, std::min(from, after.size() + 1), 0);
        if (to <= after.size())
            keeps(to, after.size() + 1, shift);
        m_before = now;
    }

private:
    MeasuredRows m_before;
    qreal m_width = 0;
};

// --- painting

// Paint events the viewport has had, to see that a paint took place.
class PaintCount : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

PaintCount *paintCount = nullptr;

// Paints the rows the view has marked as changed, as the event loop would
// once a key is handled. Every few steps, as a paint costs about what a
// step does, and so the rows it paints have seen several changes.
void paintChangedRows(int step)
{
    if (step % 4 == 3)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
}

// Paints every row on screen.
void paintAll()
{
    const int before = paintCount->paints;
    memo->viewport()->repaint();
    require(paintCount->paints > before, "a repaint of the control painted nothing");
}

// A width no input sets (those are even, or 60 and a multiple of 3), at
// which the control waits, empty, between inputs.
constexpr int idleWidth = 401;

// Leaves the control empty and at the width between inputs, so that every
// input starts from the same control, and one input frees what it made.
void resetControl()
{
    require(memo->setText({}), "the control refused an empty text");
    memo->resize(idleWidth, 300);
    // What the steps left for the event loop (queued signals, paints asked
    // for) would otherwise pile up from input to input.
    QCoreApplication::sendPostedEvents();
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
    // The control sits in a window wider than any width an input sets, as
    // it sits in the program's window: a resize is then the widget's alone,
    // with no window system events (which only an event loop would take)
    // and no new window surface.
    static QWidget *window = new QWidget;
    window->resize(900, 300);
    memo = new ScriptMemo(window);
    memo->resize(idleWidth, 300);
    // The row height first, which the view would otherwise work out in a
    // thread of its own on its first paint.
    memo->wrapMap().metrics().rowHeight();
    window->show();
    // The offscreen platform exposes a window once its events are handled;
    // until then a repaint paints nothing.
    for (int round = 0; round < 100 && !window->windowHandle()->isExposed(); ++round)
        QApplication::processEvents();
    require(window->windowHandle()->isExposed(), "the control's window is not exposed");
    paintCount = new PaintCount;
    memo->viewport()->installEventFilter(paintCount);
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
    const size_t textSize = std::min(size_t(high) << 8 | (low & 0x7F), maxTextBytes);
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
    // Each input starts from the same control: nothing of the input before
    // it, its undo history, selection or scrolling, is left.
    require(!memo->document().canUndo() && !memo->document().canRedo(),
            "a load kept an undo history");
    require(memo->anchor() == 0 && memo->caret() == 0, "a load kept a selection");
    require(memo->verticalScrollBar()->value() == 0, "a load kept the scrolling");
    // Loaded at the width between inputs, the text is wrapped again at its
    // own: a change of width with rows measured.
    memo->resize(100 + input.byte() * 2, 300);
    RowWatch rows;
    rows.checkAll();

    for (int step = 0; step < 64 && !input.atEnd(); ++step) {
        const qint64 length = model.text.size() + 1;
        const qint64 from = model.from();
        const qint64 to = model.to();
        const QByteArray textBefore = model.text;
        const char *what = "";
        switch (input.byte() % 10) {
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
                erase = eraseMade(before, memo->text(), erase, back);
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
        case 9: {
            const uint8_t choice = input.byte();
            const auto key = CaretKey(choice % caretKeyCount);
            const bool shift = choice / caretKeyCount % 2;
            what = nameOf(key, shift);
            caretKeyStep(model, key, shift);
            break;
        }
        }
        const QByteArray shown = memo->text();
        if (shown != model.text) {
            qsizetype at = 0;
            while (at < shown.size() && at < model.text.size() && shown[at] == model.text[at])
                ++at;
            const qsizetype around = std::max<qsizetype>(0, at - 8);
            const qint64 before = std::max<qint64>(0, from - 16);
            std::fprintf(stderr,
                         "step %d %s, from byte %lld: the control holds %s\n"
                         "  the model holds %s\n"
                         "  before the step, the selection %lld to %lld, from byte %lld: %s\n",
                         step, what, qlonglong(around),
                         shown.mid(around, 24).toHex(' ').constData(),
                         model.text.mid(around, 24).toHex(' ').constData(), qlonglong(from),
                         qlonglong(to), qlonglong(before),
                         textBefore.mid(before, to - before + 16).toHex(' ').constData());
            require(false, "the control's text differs from the model");
        }
        if (memo->anchor() != model.anchor || memo->caret() != model.caret) {
            const qint64 before = std::max<qint64>(0, from - 16);
            std::fprintf(stderr,
                         "step %d %s: the control selects %lld to %lld, the model %lld to %lld\n"
                         "  before the step, the selection %lld to %lld, from byte %lld: %s\n",
                         step, what, qlonglong(memo->anchor()), qlonglong(memo->caret()),
                         qlonglong(model.anchor), qlonglong(model.caret), qlonglong(from),
                         qlonglong(to), qlonglong(before),
                         textBefore.mid(before, to - before + 16).toHex(' ').constData());
            require(false, "the control's caret or anchor differs from the model");
        }
        require(memo->textLength() == model.text.size(), "textLength() differs from the model");
        require(memo->document().checkInvariants().isEmpty(), "the document's invariants");
        require(onCharacter(model.text, memo->caret()), "the caret cuts a character");
        require(onCharacter(model.text, memo->anchor()), "the anchor cuts a character");
        rows.checkStep(textBefore, model.text);
        paintChangedRows(step);
    }
    checkRows();
    memo->verticalScrollBar()->setValue(memo->verticalScrollBar()->maximum());
    paintAll();
    require(memo->holds(model.text), "holds() differs from the model");
    resetControl();
    return 0;
}
