// Random edit scripts on the byte document with a wrap map following it at
// fixed-width metrics, its segments a few bytes long so that they cut lines
// often: inserts of line breaks, zero bytes and other control characters,
// tabs, cut or invalid UTF-8, combining marks, Thai, Devanagari with a
// virama, ideographs, emoji joined by ZWJ, regional indicators and long runs
// that pass several segments, erases that split characters, undo, redo,
// loads, width changes and idle measuring. After every step the map's rows
// must equal a wrap from scratch, its sums and stretch rules must hold, and
// rows and offsets must lead to each other; after the script, its rows must
// also be those of a fresh map of the same bytes.
#include "FollowDocument.h"
#include "ReferenceWrap.h"

#include <editor/layout/WrapMap.h>
#include <editor/text/TextDocument.h>

#include <QHash>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

// Every drawn code point this wide, tab stops every 8 of it.
constexpr qreal advance = 10;

[[noreturn]] void fail(const char *what, const QByteArray &detail)
{
    std::fprintf(stderr, "wrap map oracle failed: %s %s\n", what, detail.constData());
    std::abort();
}

void require(bool holds, const char *what, const QByteArray &detail = {})
{
    if (!holds)
        fail(what, detail);
}

// For a failure that a wrap from scratch finds: whether a fresh map of the
// same bytes agrees with it (so that the edits are at fault, not the rule),
// the width and the bytes.
QByteArray state(const WrapMap &map, const QByteArray &text)
{
    TextDocument freshDocument;
    freshDocument.load(text);
    WrapMap fresh(freshDocument, map.metrics(), map.width(), map.segment());
    const bool agrees = fresh.rowStarts() == ReferenceWrap::rowStarts(text, advance, map.width());
    return (agrees ? " (a fresh map of the same bytes agrees with the wrap from scratch)"
                   : " (a fresh map of the same bytes too)") +
           QByteArray(", width ") + QByteArray::number(map.width()) + ", text " +
           text.left(600).toHex(' ');
}

// The wrap from scratch of the whole text, keeping each line's wraps for the
// rest of the script: a step changes a line or two, so it wraps those again
// and takes the others as they were. A line's wraps depend on its bytes and
// the width alone, which is what they are kept by; within a line that
// changed, the windows of its words that did not change are kept too. The
// script starts with none, so that what an input runs depends on that input
// only.
class Reference
{
public:
    std::vector<qint64> rowStarts(QByteArrayView text, qreal width)
    {
        if (m_kept > keptAtMost) {
            m_lines.clear();
            m_kept = 0;
        }
        QHash<QByteArray, std::vector<qint64>> &lines = m_lines[width];
        return ReferenceWrap::rowStartsByLine(
            text, [&](QByteArrayView line) -> const std::vector<qint64> & {
                const auto known =
                    lines.constFind(QByteArray::fromRawData(line.data(), line.size()));
                if (known != lines.constEnd())
                    return *known;
                ++m_kept;
                return *lines.insert(line.toByteArray(),
                                     ReferenceWrap::wrapsOfLine(line, advance, width, &m_windows));
            });
    }

private:
    static constexpr int keptAtMost = 4096;
    std::map<qreal, QHash<QByteArray, std::vector<qint64>>> m_lines;
    int m_kept = 0;
    ReferenceWrap::WindowMemo m_windows;
};

class Script
{
public:
    Script(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}

    bool atEnd() const { return m_at >= m_size; }
    uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    qint64 number(qint64 below) { return below <= 0 ? 0 : qint64(byte() | byte() << 8) % below; }

    // Bytes to insert: mostly whole tokens that make the cases that matter
    // likely, sometimes raw bytes of the input, sometimes a long run.
    QByteArray bytes(qint64 segment)
    {
        static const QByteArray tokens[] = {
            "a",
            "word ",
            "\r",
            "\n",
            "\r\n",
            QByteArray(1, '\0'),
            "\t",
            " ",
            "\xE2\x82\xAC",
            "\xE2",
            "\x82",
            "\xAC",
            "\xF0\x9F\x98\x80",
            "\xF0\x9F",
            "\x98\x80",
            "e\xCC\x81",
            "\xCC\x81",
            "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85",
            "\xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7",
            "\xE3\x80\x80",
            "\xC2\xA0",
            "\xE2\x80\xA8",
            "\xFF",
            "\xED\xA0\x80",
            "\x01",
            "\x1B",
            "\x7F",
            "\xC2\x85",
            "\xEF\xBB\xBF",
            // Thai words without a space, Devanagari with a virama, ideographs
            // and full-width punctuation.
            "\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2",
            "\xE0\xB9\x80\xE0\xB8\x82\xE0\xB8\xB5\xE0\xB8\xA2\xE0\xB8\x99",
            "\xE0\xB9\x88",
            "\xE0\xA4\xA4\xE0\xA5\x8D\xE0\xA4\xB0\xE0\xA4\xBF",
            "\xE0\xA5\x8D",
            "\xE6\xBC\xA2\xE5\xAD\x97",
            "\xEF\xBC\x8C",
            "\xE3\x80\x82",
            // Man ZWJ woman ZWJ girl, a lone joiner, a skin tone, regional
            // indicators alone and as a flag.
            "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7",
            "\xE2\x80\x8D",
            "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD",
            "\xF0\x9F\x8F\xBD",
            "\xF0\x9F\x87\xA9",
            "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA",
            "\xEF\xB8\x8F",
            "  \t",
            "abc",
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
        // A run a few segments long, of one piece repeated.
        if (kind & 0x40)
            result = result.repeated(int((kind & 0x0F) * segment / result.size()) + 1);
        return result;
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_at = 0;
};

// The map's sums and stretch rules, then the rows of each measured stretch
// against the wrap from scratch (ReferenceWrap::check(), with the rows the
// step has already worked out).
QByteArray check(const WrapMap &map, const QByteArray &text, const std::vector<qint64> &scratch)
{
    const QByteArray invariants = map.checkInvariants();
    if (!invariants.isEmpty())
        return invariants;
    return ReferenceWrap::checkMeasured(map, text, scratch);
}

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

// Checks the map without measuring more than the probes need, so that the
// next edits meet estimated stretches too.
void probe(WrapMap &map, const TextDocument &document, Reference &reference, Probes &probes)
{
    const QByteArray text = document.text();
    const std::vector<qint64> scratch = reference.rowStarts(text, map.width());
    const QByteArray failure = check(map, text, scratch);
    if (!failure.isEmpty())
        fail("invariants:", failure + state(map, text));
    for (int probe = 0; probe < 3; ++probe) {
        const qint64 offset = probes.below(document.length() + 1);
        const WrapMap::Row r = map.row(map.rowOf(offset));
        require(r.start <= offset && (offset < r.next || r.next == document.length()),
                "row of an offset", QByteArray::number(offset));
        // Far into a long line a row may be shown before the walk from the
        // line's start reaches it: only an exact stretch's rows are final.
        const std::vector<WrapMap::MeasuredStretch> exact = map.measuredStretches();
        if (std::none_of(exact.begin(), exact.end(), [&r](const WrapMap::MeasuredStretch &s) {
                return s.from <= r.start && r.start < s.to;
            }))
            continue;
        const size_t near =
            size_t(std::lower_bound(scratch.begin(), scratch.end(), r.start) - scratch.begin());
        if (!std::binary_search(scratch.begin(), scratch.end(), r.start))
            fail("a row start that a wrap from scratch does not have:",
                 QByteArray::number(r.start) + " among " +
                     ReferenceWrap::describe(scratch, near > 3 ? near - 3 : 0) + state(map, text));
    }
}

// Measures everything and compares every row with a wrap from scratch.
void compare(WrapMap &map, const TextDocument &document, Reference &reference, Probes &probes)
{
    const QByteArray text = document.text();
    const std::vector<qint64> starts = map.rowStarts();
    const std::vector<qint64> scratch = reference.rowStarts(text, map.width());
    if (starts != scratch)
        fail("rows differ from a wrap from scratch",
             ReferenceWrap::difference(starts, scratch) + state(map, text));
    require(map.isExact(), "measured everything but not exact");
    const QByteArray failure = check(map, text, scratch);
    if (!failure.isEmpty())
        fail("invariants:", failure + state(map, text));
    require(map.rowCount() == qint64(starts.size()), "row count");
    require(map.rowCount() <= document.length() + 1, "more rows than bytes");
    for (int probe = 0; probe < 6; ++probe) {
        const qint64 row =
            probe == 0 ? qint64(starts.size()) - 1 : probes.below(qint64(starts.size()));
        const WrapMap::Row r = map.row(row);
        const qint64 next = row + 1 < qint64(starts.size()) ? starts[row + 1] : document.length();
        require(r.start == starts[row] && r.next == next, "row bounds", QByteArray::number(row));
        require(r.start <= r.end && r.end <= r.next, "row end", QByteArray::number(row));
        require(map.rowOf(r.start) == row, "row of a row start", QByteArray::number(row));
        const qint64 offset = probes.below(document.length() + 1);
        const qint64 of = map.rowOf(offset);
        require(starts[of] <= offset &&
                    (of + 1 == qint64(starts.size()) || offset < starts[of + 1]),
                "row of an offset", QByteArray::number(offset));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const qint64 segments[] = {8, 9, 11, 16, 24, 31, 64, 200};
    static const qint64 pieceSizes[] = {1, 3, 7, 64, TextDocument::defaultPieceSize};
    Script script(data, size);
    const qint64 segment = segments[script.byte() % std::size(segments)];
    // Every step checks the whole text, so a step costs more the longer the
    // text is: inserts and loads stop at a length that still lets a line
    // take more than 64 segments (where the map may show rows far into a
    // line before its walk from the line's start gets there) at every
    // segment size up to 31 bytes, and 32 segments at 64.
    const qint64 maxLength = std::min<qint64>(66 * segment, 2048);
    TextDocument document(pieceSizes[script.byte() % std::size(pieceSizes)]);
    WrapMap map(document, TextMetrics::fixed(advance), advance * qreal(script.byte() % 40 + 1),
                segment);
    FollowDocument follow(document, map);
    qint64 reportedLength = 0;
    document.addChangeListener([&](const TextDocument::Change &change) {
        reportedLength += change.inserted - change.removed;
    });

    Probes probes{quint32(size)};
    Reference reference;
    for (int step = 0; step < 60 && !script.atEnd(); ++step) {
        const uint8_t choice = script.byte();
        const uint8_t operation = choice % 10;
        const qint64 length = document.length();
        if (operation <= 3) {
            const qint64 offset = script.number(length + 1);
            const qint64 removed =
                operation == 0 ? 0
                               : script.number(std::min<qint64>(length - offset, 2 * segment) + 1);
            const QByteArray inserted =
                operation == 1 ? QByteArray()
                               : script.bytes(segment).left(maxLength - (length - removed));
            require(document.replace(offset, removed, inserted,
                                     operation == 3 ? TextDocument::EditKind::Typing
                                                    : TextDocument::EditKind::Other),
                    "edit refused");
        } else if (operation == 4) {
            document.undo();
        } else if (operation == 5) {
            document.redo();
        } else if (operation == 6) {
            map.setWidth(qreal(script.byte() % 60) * 5 + 1);
        } else if (operation == 7) {
            // Only some of it measured: the check below measures the rest.
            map.measureAround(script.number(length + 1), script.byte() % 8, script.byte() % 8);
        } else if (operation == 8) {
            require(document.load(script.bytes(segment).left(maxLength)), "load refused");
        } else {
            const qint64 offset = script.number(length + 1);
            document.erase(offset, length - offset);
        }
        require(reportedLength == document.length(), "reported changes do not add up");
        if (choice & 0x80)
            compare(map, document, reference, probes);
        else
            probe(map, document, reference, probes);
    }

    // Whatever the history, the rows are those of the final bytes alone.
    const QByteArray text = document.text();
    const std::vector<qint64> starts = map.rowStarts();
    const std::vector<qint64> scratch = reference.rowStarts(text, map.width());
    if (starts != scratch)
        fail("rows after the script differ from a wrap from scratch",
             ReferenceWrap::difference(starts, scratch) + state(map, text));
    TextDocument freshDocument;
    require(freshDocument.load(text), "load refused");
    WrapMap fresh(freshDocument, TextMetrics::fixed(advance), map.width(), segment);
    const std::vector<qint64> freshStarts = fresh.rowStarts();
    if (starts != freshStarts)
        fail("rows after the script differ from a fresh map",
             ReferenceWrap::difference(starts, freshStarts) + state(map, text));
    require(fresh.checkInvariants().isEmpty(),
            "invariants of a fresh map:", fresh.checkInvariants());
    return 0;
}
