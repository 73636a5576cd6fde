// Random edit scripts on the byte document with a wrap map following it at
// fixed-width metrics: inserts of line breaks, zero bytes, cut or invalid
// UTF-8, combining marks and long runs that pass several segments, erases
// that split characters, undo, redo, loads, width changes and idle
// measuring. After every step the map's rows must equal a wrap from scratch,
// its sums and stretch rules must hold, and rows and offsets must lead to
// each other.
#include "FollowDocument.h"
#include "ReferenceWrap.h"

#include <editor/layout/WrapMap.h>
#include <editor/text/TextDocument.h>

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
        std::fprintf(stderr, "wrap map oracle failed: %s %s\n", what, detail.constData());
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
void probe(WrapMap &map, const TextDocument &document, Probes &probes)
{
    const QByteArray text = document.text();
    const QByteArray failure = ReferenceWrap::check(map, text);
    require(failure.isEmpty(), "invariants:", failure);
    const std::vector<qint64> scratch = ReferenceWrap::rowStarts(map, text);
    for (int probe = 0; probe < 3; ++probe) {
        const qint64 offset = probes.below(document.length() + 1);
        const WrapMap::Row r = map.row(map.rowOf(offset));
        require(r.start <= offset && (offset < r.next || r.next == document.length()),
                "row of an offset", QByteArray::number(offset));
        require(std::binary_search(scratch.begin(), scratch.end(), r.start),
                "a row start that a wrap from scratch does not have");
    }
}

// Measures everything and compares every row with a wrap from scratch.
void compare(WrapMap &map, const TextDocument &document, Probes &probes)
{
    const QByteArray text = document.text();
    const std::vector<qint64> starts = map.rowStarts();
    require(starts == ReferenceWrap::rowStarts(map, text), "rows differ from a wrap from scratch");
    require(map.isExact(), "measured everything but not exact");
    const QByteArray failure = ReferenceWrap::check(map, text);
    require(failure.isEmpty(), "invariants:", failure);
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
    static const qint64 segments[] = {8, 9, 16, 31, 64, 200};
    static const qint64 pieceSizes[] = {1, 3, 7, 64, TextDocument::defaultPieceSize};
    Script script(data, size);
    const qint64 segment = segments[script.byte() % std::size(segments)];
    TextDocument document(pieceSizes[script.byte() % std::size(pieceSizes)]);
    WrapMap map(document, TextMetrics::fixed(10), 10 * qreal(script.byte() % 40 + 1), segment);
    FollowDocument follow(document, map);
    qint64 reportedLength = 0;
    document.addChangeListener([&](const TextDocument::Change &change) {
        reportedLength += change.inserted - change.removed;
    });

    Probes probes{quint32(size)};
    for (int step = 0; step < 60 && !script.atEnd(); ++step) {
        const uint8_t choice = script.byte();
        const uint8_t operation = choice % 10;
        const qint64 length = document.length();
        if (operation <= 3) {
            const qint64 offset = script.number(length + 1);
            const qint64 removed =
                operation == 0 ? 0
                               : script.number(std::min<qint64>(length - offset, 2 * segment) + 1);
            const QByteArray inserted = operation == 1 ? QByteArray() : script.bytes(segment);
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
            require(document.load(script.bytes(segment)), "load refused");
        } else {
            const qint64 offset = script.number(length + 1);
            document.erase(offset, length - offset);
        }
        require(reportedLength == document.length(), "reported changes do not add up");
        if (choice & 0x80)
            compare(map, document, probes);
        else
            probe(map, document, probes);
    }
    return 0;
}
