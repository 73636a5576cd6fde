// The editor text as bytes: a piece table over the loaded bytes (kept as they
// were read, never copied) and an append buffer for what is typed or pasted,
// with the pieces in a balanced tree that sums bytes, line breaks and UTF-16
// units. Undoable steps, change reports and a revision number let the layout
// and view layers above follow every edit. Qt Core only: no QString, no font.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class LoadedText;

// Offsets are byte offsets into the text, 0 to length(). A line break is a
// CR LF, a lone CR or a lone LF; a CR LF counts once. UTF-16 positions count
// the units of the text read as UTF-8: a valid sequence gives its UTF-16 units
// (a 4-byte one two), every byte that is not part of a valid sequence one unit,
// the way the editor shows it as a placeholder.
class TextDocument
{
public:
    // The most bytes the text may hold: a signed 32-bit length.
    static constexpr qint64 capacity = 2147483647;

    // Whether a text of the given length may take an edit that removes and
    // inserts so many bytes without passing the capacity.
    static constexpr bool fits(qint64 length, qint64 removed, qint64 inserted)
    {
        return inserted <= capacity && length - removed <= capacity - inserted;
    }

    // Loaded and inserted bytes are cut into pieces of at most this many bytes
    // (a CR LF or a UTF-8 sequence is never cut, so a piece may pass it by up
    // to three bytes), so that a line or UTF-16 look-up scans one piece at most.
    static constexpr qint64 defaultPieceSize = 16 * 1024;

    // The kind of an edit, which decides how it joins the undo history. The
    // steps are those of Qt's own text fields (QTextDocument's undo stack, as
    // a QPlainTextEdit shows it), so that Ctrl+Z takes back here what it
    // takes back in every other field of the desktop:
    // - typing joins the step before it when that step ended by putting in
    //   text (typed, pasted, or typed over a selection) and the typing goes
    //   on where that text ends, as Qt joins an insert to the insert before;
    // - a typed line break (Enter) is a step of its own, which the typing
    //   after it does not join either, as a new paragraph is in Qt;
    // - an erase is never part of a typing step, nor typing of an erasing
    //   one, so that each undo shows a change: were they one, typing "ab"
    //   and erasing it would undo to the same empty text and lose "ab";
    // - a run of Backspace and Delete presses at one place is one step;
    // - anything else (a cut, Ctrl+Backspace, Ctrl+Delete, erasing a
    //   selection) is a step of its own, and so is all between beginStep()
    //   and endStep(); nothing joins those.
    // breakTyping() ends the run that the next edit would join.
    enum class EditKind
    {
        // A key that types text or a line break.
        Typing,
        // Backspace or Delete of one character: joins the erasing step
        // before it when it erases just before (Backspace) or at (Delete)
        // the place where that step erased last.
        Erasing,
        // A paste, a cut, the word erases, a replacement and the rest.
        Other,
    };

    struct Change
    {
        qint64 offset = 0;   // where the bytes changed
        qint64 removed = 0;  // how many bytes were there before
        qint64 inserted = 0; // how many bytes are there now
        quint64 revision = 0;
    };
    using ChangeListener = std::function<void(const Change &)>;

    // A half-open range of byte offsets, from <= to. Undo and redo return
    // the bytes they changed, to put the caret after and select if wished:
    // from the first to the last byte the step touched, in the text as it is
    // afterwards.
    struct Range
    {
        qint64 from = 0;
        qint64 to = 0;
        bool operator==(const Range &) const = default;
    };

    explicit TextDocument(qint64 pieceSize = defaultPieceSize);
    ~TextDocument();
    TextDocument(const TextDocument &) = delete;
    TextDocument &operator=(const TextDocument &) = delete;

    // Takes over the bytes as the whole text, without copying them, and
    // forgets the undo history. Reports one change over the old text.
    // Returns false, changing nothing, when they pass the capacity.
    bool load(QByteArray bytes);
    // The same for a text read and counted piece by piece (LoadedText.h),
    // whose counts the document takes over rather than count the bytes again.
    bool load(LoadedText text);

    // --- edits: each returns false and changes nothing when the text would
    // pass the capacity or a range lies outside the text.
    bool insert(qint64 offset, QByteArrayView bytes, EditKind kind = EditKind::Other);
    bool erase(qint64 offset, qint64 length, EditKind kind = EditKind::Other);
    bool replace(qint64 offset, qint64 length, QByteArrayView bytes,
                 EditKind kind = EditKind::Other);

    // Every edit between the outermost beginStep() and its endStep() makes
    // one undo step, such as all the replacements of a replace-all.
    void beginStep();
    void endStep();
    // Ends the typing or erasing that the next edit of that kind would
    // join, for example because the caret was moved away.
    void breakTyping();

    bool canUndo() const;
    bool canRedo() const;
    // Undoes or redoes the last step, reporting each of its changes; no value
    // when there is nothing to undo or redo.
    std::optional<Range> undo();
    std::optional<Range> redo();
    // Forgets every step, as after a load.
    void clearHistory();

    // Called after every change to the bytes, in order, with the revision the
    // text has from then on. Returns an id for removeChangeListener().
    int addChangeListener(ChangeListener listener);
    // Called just before every change to the bytes, with the change about to
    // be made and the revision it will give the text, so that a listener can
    // still read the bytes it removes (screen readers are told what went).
    // Also returns an id for removeChangeListener().
    int addBeforeChangeListener(ChangeListener listener);
    void removeChangeListener(int id);
    // Counts the changes since construction; each reported change adds one.
    quint64 revision() const;

    // --- reading
    qint64 length() const;
    // One more than the line breaks: an empty text has one line.
    qint64 lineCount() const;
    // The offset where the line starts, just after its break; the line is
    // clamped to 0 .. lineCount() - 1.
    qint64 lineStart(qint64 line) const;
    // The line the offset lies in: the number of whole line breaks before it
    // (an offset between the CR and LF of a CR LF is still on the CR's line).
    qint64 lineOf(qint64 offset) const;
    // The start of the line after the offset's line, or length() when the
    // offset is on the last line.
    qint64 nextLineStart(qint64 offset) const;
    // Whether a CR LF starts at the offset: a CR there and an LF after it.
    bool isCrLfAt(qint64 offset) const;
    // The offset, clamped to the text, moved back to the start of the
    // character that holds it: the lead byte of the valid UTF-8 sequence it
    // lies inside, or the CR when it lies between the CR and LF of a CR LF.
    // A byte that is not part of a valid sequence is a character of its own.
    qint64 characterStart(qint64 offset) const;
    // Whether an offset inside the text lies within a character rather than
    // at its start (false outside the text).
    bool cutsCharacter(qint64 offset) const;
    // The UTF-16 position of a byte offset: the units of the characters that
    // end at or before it (an offset inside a sequence counts up to its start).
    qint64 utf16Of(qint64 offset) const;
    // The byte offset of a UTF-16 position, clamped to the text; a position
    // between the two units of a pair gives the offset of its sequence.
    qint64 offsetOfUtf16(qint64 position) const;
    qint64 utf16Length() const;
    // Whether every byte of the range is printable ASCII (space to '~') or a
    // CR or LF: no tab, no control character, nothing beyond ASCII. Such text
    // is one glyph per byte, which the layout need not measure one by one.
    bool isPlainAscii(qint64 from, qint64 to) const;

    // Calls chunk with the bytes of the range in order, in pieces of the
    // document's own buffers (never copied, never empty); stops early when it
    // returns false. The views stay valid until the next edit or load.
    void forEachChunk(qint64 from, qint64 to,
                      const std::function<bool(QByteArrayView)> &chunk) const;
    // The views of the whole text in order, for writing it out in one go.
    std::vector<QByteArrayView> chunks() const;
    // A copy of the range; for small ranges and tests.
    QByteArray bytes(qint64 from, qint64 to) const;
    QByteArray text() const { return bytes(0, length()); }

    // Checks the tree against its bytes: every sum, the balance order, and
    // that no piece boundary cuts a CR LF or a UTF-8 sequence. Returns an
    // empty text when all hold, else what failed. O(n); for tests and fuzzing.
    QByteArray checkInvariants() const;
    // The number of pieces, for tests and memory figures.
    qint64 pieceCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
