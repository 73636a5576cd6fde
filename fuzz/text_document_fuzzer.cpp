// Random edit scripts on the editor's byte document against the plain
// byte-string model: inserts of line breaks, zero bytes and cut or invalid
// UTF-8, erases that split characters, typing and erasing keys, grouped steps,
// undo and redo, and saves read back from disk, with each way of counting
// bytes (plain, SSE2, AVX2). After every step the bytes, the line, character
// and UTF-16 answers and the tree's own sums must hold.
#include "TextCharacterModel.h"

#include <editor/text/ByteCounting.h>
#include <editor/text/TextDocument.h>
#include <script/ScriptFile.h>

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void require(bool holds, const char *what, const QByteArray &detail = {})
{
    if (!holds) {
        std::fprintf(stderr, "text document oracle failed: %s %s\n", what, detail.constData());
        std::abort();
    }
}

class Script
{
public:
    Script(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}

    bool atEnd() const { return m_at >= m_size; }
    uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    qint64 number(qint64 below) { return below <= 0 ? 0 : qint64(byte() | byte() << 8) % below; }

    // Bytes to insert: mostly whole tokens that make the cases that matter
    // likely, sometimes raw bytes of the input.
    QByteArray bytes()
    {
        static const QByteArray tokens[] = {
            "a",
            "xy",
            "\r",
            "\n",
            "\r\n",
            QByteArray(1, '\0'),
            "\t",
            "\xE2\x82\xAC",
            "\xE2",
            "\x82",
            "\xAC",
            "\xF0\x9F\x98\x80",
            "\xF0\x9F",
            "\x98\x80",
            "\xC3\xA9",
            "\xFF",
            "\xC0\x80",
            "\xED\xA0\x80",
            "\xF4\x90\x80\x80",
        };
        const uint8_t kind = byte();
        QByteArray result;
        if (kind & 0x80) {
            const int count = (kind & 0x0F) + 1;
            for (int i = 0; i < count && !atEnd(); ++i)
                result += char(byte());
            return result;
        }
        const int count = (kind & 0x03) + 1;
        for (int i = 0; i < count; ++i)
            result += tokens[byte() % std::size(tokens)];
        return result;
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_at = 0;
};

// The undo history of the model, by the document's rule: typing joins the
// step before it when that step ended by putting in text that ends with no
// line break and the typing goes on where it ends, unless the typing holds a
// line break itself; erasing just before or at the place of the last erase
// joins its step; everything in a group joins the group; nothing else joins.
struct ModelHistory
{
    using Kind = TextDocument::EditKind;
    std::vector<QByteArray> undo;
    std::vector<QByteArray> redo;
    Kind openRun = Kind::Other;
    qint64 lastOffset = -1;
    qint64 lastInserted = 0;
    int depth = 0;
    bool groupOpen = false;

    static bool isLineBreak(char c) { return c == '\r' || c == '\n'; }

    void edit(const QByteArray &before, qint64 offset, qint64 removed, const QByteArray &inserted,
              Kind kind)
    {
        redo.clear();
        const bool typedBreak =
            kind == Kind::Typing && std::any_of(inserted.begin(), inserted.end(), isLineBreak);
        bool joins = false;
        if (depth > 0)
            joins = groupOpen;
        else if (kind == Kind::Typing && openRun == Kind::Typing && !typedBreak)
            joins = offset == lastOffset + lastInserted;
        else if (kind == Kind::Erasing && openRun == Kind::Erasing)
            joins = inserted.isEmpty() && lastInserted == 0 &&
                    (offset + removed == lastOffset || offset == lastOffset);
        if (!joins) {
            undo.push_back(before);
            if (depth > 0)
                openRun = Kind::Other;
            else if (kind == Kind::Erasing)
                openRun = Kind::Erasing;
            else
                openRun = !inserted.isEmpty() && !isLineBreak(inserted.back()) ? Kind::Typing
                                                                               : Kind::Other;
        }
        groupOpen = depth > 0;
        lastOffset = offset;
        lastInserted = inserted.size();
    }
};

// Where to probe: a small generator of its own, so that probing leaves the
// input to the edits.
class Probes
{
public:
    explicit Probes(quint32 seed) : m_state(seed * 2654435761u + 1) {}
    qint64 below(qint64 limit)
    {
        m_state = m_state * 1664525u + 1013904223u;
        return limit <= 0 ? 0 : qint64(m_state >> 8) % limit;
    }

private:
    quint32 m_state;
};

void compare(const TextDocument &document, const QByteArray &model, Probes &probes)
{
    const QByteArray failure = document.checkInvariants();
    require(failure.isEmpty(), "invariants:", failure);
    require(document.text() == model, "bytes differ");
    require(document.length() == model.size(), "length");
    require(document.lineCount() == TextModel::lineCount(model), "line count");
    require(document.utf16Length() == TextModel::utf16Length(model), "UTF-16 length");
    // A few offsets, lines and positions, with the ends among them.
    for (int probe = 0; probe < 4; ++probe) {
        const qint64 offset = probe == 0 ? model.size() : probes.below(model.size() + 1);
        require(document.lineOf(offset) == TextModel::lineOf(model, offset), "line of offset");
        require(document.utf16Of(offset) == TextModel::utf16Of(model, offset), "UTF-16 of offset");
        require(document.characterStart(offset) == TextModel::characterStart(model, offset),
                "character start");
        require(document.cutsCharacter(offset) == TextModel::cutsCharacter(model, offset),
                "character cut");
        require(document.isCrLfAt(offset) == TextModel::isCrLfAt(model, offset), "CR LF at offset");
        require(document.nextLineStart(offset) == TextModel::nextLineStart(model, offset),
                "next line start");
        const qint64 to = offset + probes.below(model.size() - offset + 1);
        require(document.isPlainAscii(offset, to) == TextModel::isPlainAscii(model, offset, to),
                "plain ASCII");
        const qint64 line =
            probe == 0 ? document.lineCount() - 1 : probes.below(document.lineCount() + 1);
        require(document.lineStart(line) == TextModel::lineStart(model, line), "line start");
        const qint64 position =
            probe == 0 ? document.utf16Length() : probes.below(document.utf16Length() + 2);
        require(document.offsetOfUtf16(position) == TextModel::offsetOfUtf16(model, position),
                "offset of UTF-16 position");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Saves flush the file and its folder; on tmpfs that costs nothing.
    static QTemporaryDir folder(QDir(QStringLiteral("/dev/shm")).exists()
                                    ? QStringLiteral("/dev/shm/orvo-text-fuzz-XXXXXX")
                                    : QDir::tempPath() + QStringLiteral("/orvo-text-fuzz-XXXXXX"));
    static const qint64 pieceSizes[] = {1, 2, 3, 4, 7, 64, TextDocument::defaultPieceSize};
    // The first byte picks the piece size and the way the document counts
    // bytes; a processor runs only the fastest way it has unless told. A
    // way this processor lacks counts as the plain one.
    static const ByteCounting::Path paths[] = {ByteCounting::Path::Plain, ByteCounting::Path::Sse2,
                                               ByteCounting::Path::Avx2};
    Script script(data, size);
    const uint8_t setUp = script.byte();
    if (!ByteCounting::forcePath(paths[setUp / std::size(pieceSizes) % std::size(paths)]))
        ByteCounting::forcePath(ByteCounting::Path::Plain);
    TextDocument document(pieceSizes[setUp % std::size(pieceSizes)]);
    QByteArray model;
    ModelHistory history;
    qint64 reportedLength = 0;
    document.addChangeListener([&](const TextDocument::Change &change) {
        reportedLength += change.inserted - change.removed;
    });

    Probes probes{quint32(size)};
    for (int step = 0; step < 200 && !script.atEnd(); ++step) {
        const uint8_t operation = script.byte() % 10;
        if (operation <= 3) {
            // Erases only, as the Backspace and Delete keys make them, and
            // typing; the rest are the other edits.
            const TextDocument::EditKind kind = operation == 3   ? TextDocument::EditKind::Typing
                                                : operation == 1 ? TextDocument::EditKind::Erasing
                                                                 : TextDocument::EditKind::Other;
            const qint64 offset = script.number(model.size() + 1);
            const qint64 removed =
                operation == 0 ? 0 : script.number(std::min<qint64>(model.size() - offset, 9) + 1);
            const QByteArray inserted = operation == 1 ? QByteArray() : script.bytes();
            const QByteArray before = model;
            require(document.replace(offset, removed, inserted, kind), "edit refused");
            if (removed == 0 && inserted.isEmpty())
                continue;
            model.replace(offset, removed, inserted);
            history.edit(before, offset, removed, inserted, kind);
        } else if (operation == 4) {
            const auto range = document.undo();
            const bool undone = bool(range);
            require(undone == !history.undo.empty(), "undo available");
            require(!range || (0 <= range->from && range->from <= range->to &&
                               range->to <= document.length()),
                    "undone range outside the text");
            if (undone) {
                history.redo.push_back(model);
                model = history.undo.back();
                history.undo.pop_back();
                history.openRun = TextDocument::EditKind::Other;
                history.groupOpen = false;
            }
        } else if (operation == 5) {
            const auto range = document.redo();
            const bool redone = bool(range);
            require(redone == !history.redo.empty(), "redo available");
            require(!range || (0 <= range->from && range->from <= range->to &&
                               range->to <= document.length()),
                    "redone range outside the text");
            if (redone) {
                history.undo.push_back(model);
                model = history.redo.back();
                history.redo.pop_back();
                history.openRun = TextDocument::EditKind::Other;
                history.groupOpen = false;
            }
        } else if (operation == 6) {
            if (history.depth == 0) {
                document.beginStep();
                history.depth = 1;
                history.groupOpen = false;
                history.openRun = TextDocument::EditKind::Other;
            } else {
                document.endStep();
                history.depth = 0;
                history.groupOpen = false;
            }
        } else if (operation == 7) {
            document.breakTyping();
            history.openRun = TextDocument::EditKind::Other;
        } else if (operation == 8) {
            const QByteArray name = QFile::encodeName(folder.filePath("saved.txt"));
            const std::vector<QByteArrayView> chunks = document.chunks();
            ScriptFile::writeChunks(name, chunks);
            require(ScriptFile::read(name) == model, "saved bytes differ");
        } else {
            // A load forgets the history but not a group that is still open.
            model = script.bytes();
            require(document.load(model), "load refused");
            const int depth = history.depth;
            history = ModelHistory{};
            history.depth = depth;
        }
        compare(document, model, probes);
        require(reportedLength == model.size(), "reported changes do not add up");
    }
    if (history.depth > 0)
        document.endStep();
    return 0;
}
