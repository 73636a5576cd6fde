// The greedy wrap of one line: plain words by cached advances, complex words
// by windows that Qt's line breaker and grapheme rules cut into pieces, each
// piece measured shaped.
#include "LineWrap.h"

#include "RowText.h"

#include <text/Check.h>
#include <text/Utf8.h>

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <vector>

namespace {

bool isBlankByte(uchar byte)
{
    return byte == ' ' || byte == '\t';
}

bool isPlainByte(uchar byte)
{
    return byte > ' ' && byte < 0x7F;
}

// Every boundary of the given kind in text, 0 and text.size() included.
// Qt's finder can place one inside a surrogate pair (seen with regional
// indicators): a character is never split.
std::vector<int> boundaries(QTextBoundaryFinder::BoundaryType type, const QString &text)
{
    std::vector<int> result{0};
    QTextBoundaryFinder finder(type, text);
    for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary()) {
        if (at < text.size() && text[at].isLowSurrogate())
            continue;
        result.push_back(int(at));
    }
    if (result.back() != text.size())
        result.push_back(int(text.size()));
    return result;
}

} // namespace

// A window of a complex word: its drawn text cut into pieces at the breaks
// allowed inside it, with their shaped widths.
struct LineWrapper::Window
{
    struct Piece
    {
        int from = 0; // positions in text
        int to = 0;
        qreal width = 0;
    };
    QString text;
    // For each position 0 .. text.size(), the byte offset from the window's
    // start of the character there.
    std::vector<int> byteOfPosition;
    std::vector<int> clusterStarts; // grapheme boundaries, 0 and text.size() included
    std::vector<Piece> pieces;      // every piece but the first starts at a break
    int bytes = 0;
    // Printable ASCII only, once cut back: read as plain characters.
    bool plain = false;
    // Its first character joins a space before it into one grapheme
    // cluster (a combining mark, a spacing vowel sign).
    bool joinsSpace = false;
};

struct LineWrapper::Windows
{
    static constexpr qsizetype maxCount = 4096;
    // Windows that hold a whole word (or its rest), and windows of a word
    // that goes on past them, whose last cluster is left to the next.
    QHash<QByteArray, Window> whole;
    QHash<QByteArray, Window> cut;
};

LineWrapper::LineWrapper(const TextMetrics &metrics, qreal width)
    : m_metrics(metrics), m_width(width), m_windows(std::make_unique<Windows>())
{
    // Only the space and the plain characters are read from this table.
    // Asking the font for a control character would look for a fallback
    // font that has it, which costs more than all the rest of a start-up.
    for (char32_t c = ' '; c < 0x7F; ++c)
        m_ascii[c] = metrics.advance(c);
    m_maxAscii = metrics.maxAsciiAdvance();
    m_windowCharacters = windowCharactersFor(width, metrics.averageAdvance());
}

LineWrapper::~LineWrapper() = default;
LineWrapper::LineWrapper(LineWrapper &&) noexcept = default;
LineWrapper &LineWrapper::operator=(LineWrapper &&) noexcept = default;

bool LineWrapper::isPlainText(const uchar *from, const uchar *to)
{
    for (const uchar *p = from; p < to; ++p) {
        if (*p < 0x20 || *p >= 0x7F)
            return false;
    }
    return true;
}

LineWrapper::Walk LineWrapper::wrapLine(const uchar *from, const uchar *to, bool toEndsLine,
                                        const Wrap &wrap, qreal *lastRowWidth) const
{
    const uchar *rowStart = from;
    const uchar *lastBreak = nullptr; // the last break in this row, after its start
    qreal x = 0;
    qreal textWidth = 0; // x after the row's last item, blanks left out
    bool afterBlank = false;
    const uchar *p = from;
    const auto startRow = [&](const uchar *start) {
        rowStart = p = start;
        lastBreak = nullptr;
        x = 0;
        textWidth = 0;
        afterBlank = false;
        return wrap(start);
    };

    while (p < to) {
        const uchar c = *p;
        if (isBlankByte(c)) {
            x += c == ' ' ? m_ascii[' '] : m_metrics.tabAdvance(x);
            ++p;
            afterBlank = true;
            continue;
        }
        const bool wordStartsAfterBlank = afterBlank && p > rowStart;
        afterBlank = false;

        // The window that starts here: up to the word's end, at most
        // m_windowCharacters characters.
        const uchar *end = p;
        bool plain = true;
        for (int count = 0; end < to && !isBlankByte(*end) && count < m_windowCharacters; ++count) {
            if (plain && isPlainByte(*end)) {
                ++end;
            } else {
                plain = false;
                end += Utf8::characterAt(end, to).length;
            }
        }
        if (end == to && !toEndsLine)
            return Walk::cut;
        const bool wordGoesOn = end < to && !isBlankByte(*end);

        // Printable ASCII: each character an item of its own.
        const auto walkPlain = [&](const uchar *windowEnd) {
            for (; p < windowEnd; ++p) {
                const qreal width = m_ascii[*p];
                if (x + width > m_width && p > rowStart)
                    return startRow(lastBreak ? lastBreak : p);
                x += width;
                textWidth = x;
            }
            return true;
        };
        if (plain) {
            if (wordStartsAfterBlank)
                lastBreak = p;
            // The last character, a cluster that may go on, is left to the
            // next window.
            if (!walkPlain(wordGoesOn ? end - 1 : end))
                return Walk::stopped;
            continue;
        }
        const Window &window = windowAt(p, end, wordGoesOn);
        // A space and the marks after it are one cluster: no row starts
        // between them. The break falls before the space instead, after the
        // blanks before it if there are any, else by force.
        const uchar *const joined =
            wordStartsAfterBlank && p[-1] == ' ' && window.joinsSpace ? p : nullptr;
        if (wordStartsAfterBlank && !joined)
            lastBreak = p;
        else if (joined && joined - 1 > rowStart && isBlankByte(joined[-2]))
            lastBreak = joined - 1;
        if (window.plain) {
            if (!walkPlain(p + window.bytes))
                return Walk::stopped;
            continue;
        }
        bool wrapped = false;
        for (size_t i = 0; i < window.pieces.size() && !wrapped; ++i) {
            const Window::Piece &piece = window.pieces[i];
            const uchar *pieceStart = p + window.byteOfPosition[piece.from];
            if (i > 0 && pieceStart > rowStart)
                lastBreak = pieceStart;
            if (x + piece.width <= m_width) {
                x += piece.width;
                textWidth = x;
                continue;
            }
            const uchar *next = lastBreak;
            if (!next) {
                int fit = clustersThatFit(window, int(i), m_width - x);
                // The cluster of the space that joins the piece's start
                // begins before it: the row gives it up whole, unless the
                // space starts the row.
                const bool spaceStartsCluster = pieceStart == joined;
                if (fit == piece.from && spaceStartsCluster && joined - 1 > rowStart) {
                    next = joined - 1;
                } else {
                    if (fit == piece.from && (pieceStart == rowStart || spaceStartsCluster))
                        fit = *std::upper_bound(window.clusterStarts.begin(),
                                                window.clusterStarts.end(), piece.from);
                    if (fit == piece.to) {
                        // A single cluster wider than the row: the row holds
                        // it and goes on, as with a plain character.
                        x += piece.width;
                        textWidth = x;
                        continue;
                    }
                    next = p + window.byteOfPosition[fit];
                }
                ORVO_CHECK(next > rowStart);
            }
            if (!startRow(next))
                return Walk::stopped;
            wrapped = true;
        }
        if (!wrapped)
            p += window.bytes;
    }
    if (lastRowWidth)
        *lastRowWidth = textWidth;
    return Walk::done;
}

const LineWrapper::Window &LineWrapper::windowAt(const uchar *from, const uchar *end,
                                                 bool wordGoesOn) const
{
    QHash<QByteArray, Window> &windows = wordGoesOn ? m_windows->cut : m_windows->whole;
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char *>(from), end - from);
    auto found = windows.constFind(bytes);
    if (found != windows.constEnd())
        return *found;
    if (windows.size() >= Windows::maxCount)
        windows.clear();

    RowText drawn = RowText::decode(bytes);
    Window window;
    window.text = std::move(drawn.text);
    window.byteOfPosition = std::move(drawn.byteOfPosition);
    window.clusterStarts = boundaries(QTextBoundaryFinder::Grapheme, window.text);
    if (wordGoesOn && window.clusterStarts.size() > 2) {
        // The last cluster may go on past the window: leave it to the next.
        const int cut = window.clusterStarts[window.clusterStarts.size() - 2];
        window.text.truncate(cut);
        window.byteOfPosition.resize(size_t(cut) + 1);
        window.clusterStarts = boundaries(QTextBoundaryFinder::Grapheme, window.text);
    }
    window.bytes = window.byteOfPosition.back();
    window.plain = std::all_of(window.text.begin(), window.text.end(),
                               [](QChar c) { return c.unicode() > ' ' && c.unicode() < 0x7F; });
    // No character below U+0300 extends a cluster. Asked after a letter
    // and the space: at the start of a text, Qt's finder parts a space and
    // a spacing vowel sign that it joins anywhere else.
    if (!window.text.isEmpty() && window.text[0].unicode() >= 0x300) {
        QTextBoundaryFinder afterSpace(QTextBoundaryFinder::Grapheme,
                                       QStringLiteral("x ") + window.text.left(2));
        afterSpace.setPosition(2);
        window.joinsSpace = !afterSpace.isAtBoundary();
    }

    const std::vector<int> lineBreaks = boundaries(QTextBoundaryFinder::Line, window.text);
    const auto isBreak = [&window](int k) {
        return (window.text[k - 1].unicode() >= 0x80 || window.text[k].unicode() >= 0x80) &&
               std::binary_search(window.clusterStarts.begin(), window.clusterStarts.end(), k);
    };
    int pieceStart = 0;
    for (const int k : lineBreaks) {
        if (k == 0 || (k < window.text.size() && !isBreak(k)))
            continue;
        const QStringView piece = QStringView(window.text).sliced(pieceStart, k - pieceStart);
        window.pieces.push_back({pieceStart, k, m_metrics.shapedWidth(piece)});
        pieceStart = k;
    }
    // The key must own its bytes: the text it was read from changes.
    return *windows.insert(QByteArray(bytes.constData(), bytes.size()), std::move(window));
}

int LineWrapper::clustersThatFit(const Window &window, int piece, qreal room) const
{
    const Window::Piece &part = window.pieces[size_t(piece)];
    const auto first = std::upper_bound(window.clusterStarts.begin(), window.clusterStarts.end(),
                                        part.from);
    const auto last = std::lower_bound(first, window.clusterStarts.end(), part.to);
    // The widest run of leading clusters that fits, by bisection: a longer
    // run is never narrower.
    int fit = part.from;
    auto low = first;
    auto high = last; // the whole piece does not fit
    while (low < high) {
        const auto middle = low + (high - low) / 2;
        const QStringView run = QStringView(window.text).sliced(part.from, *middle - part.from);
        if (m_metrics.shapedWidth(run) <= room) {
            fit = *middle;
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return fit;
}
