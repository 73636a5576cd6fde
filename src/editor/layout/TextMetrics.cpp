// The widths of one font as the layout wraps by them: advances cached per
// code point (a lazily filled table per block of the Basic Multilingual
// Plane, a hash beyond it), shaped widths for the runs that need them, and
// the one tab rule shared by the wrap map and the view's drawing.
#include "TextMetrics.h"

#include "RowText.h"

#include <QChar>
#include <QFontMetricsF>
#include <QCoreApplication>
#include <QHash>
#include <QSet>
#include <QString>
#include <QTextLayout>
#include <QThread>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace {

struct RowMetrics
{
    qreal height = 0;
    qreal ascent = 0;
};

// One row height for every row, and one base line: high enough for the
// fallback fonts Qt takes for the common scripts that the font lacks (CJK,
// the Indic scripts, Thai, Arabic, emoji), which are often taller than the
// font itself. A line laid out with a character of each has the largest
// ascent and descent among them. Loading those fonts is most of what a
// start-up costs.
RowMetrics rowMetricsOf(const QFont &font)
{
    QTextLayout layout(QStringLiteral("x\u05D0\u0639\u0928\u0995\u0B95\u0E01\u6F22\u3042\uD55C"
                                      "\U0001F44D"),
                       font);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    return {line.height(), line.ascent()};
}

} // namespace

struct TextMetrics::Cache
{
    static constexpr int blockSize = 256;
    static constexpr qreal unknown = -1;

    QFont font;
    std::optional<QFontMetricsF> fontMetrics;
    // Every character, placeholder and tab stop unit is this wide when set.
    qreal fixedAdvance = 0;
    // Found at the first question (see measureRows), zero until then.
    qreal rowHeight = 0;
    qreal ascent = 0;
    // The thread working them out in the background, and what it found.
    std::unique_ptr<QThread> rowsProbe;
    RowMetrics probed;
    qreal averageAdvance = 0;
    qreal tabStopDistance = 0;
    qreal maxAsciiAdvance = 0;
    std::array<std::unique_ptr<qreal[]>, 0x10000 / blockSize> blocks;
    QHash<char32_t, qreal> beyondBmp;

    qreal measure(char32_t codePoint) const
    {
        if (fixedAdvance > 0)
            return fixedAdvance;
        if (codePoint < 0x10000)
            return fontMetrics->horizontalAdvance(QChar(char16_t(codePoint)));
        return fontMetrics->horizontalAdvance(QString::fromUcs4(&codePoint, 1));
    }

    qreal advance(char32_t codePoint)
    {
        if (codePoint >= 0x10000) {
            auto found = beyondBmp.constFind(codePoint);
            if (found != beyondBmp.constEnd())
                return *found;
            const qreal width = measure(codePoint);
            beyondBmp.insert(codePoint, width);
            return width;
        }
        std::unique_ptr<qreal[]> &block = blocks[codePoint / blockSize];
        if (!block) {
            block = std::make_unique<qreal[]>(blockSize);
            std::fill_n(block.get(), blockSize, unknown);
        }
        qreal &width = block[codePoint % blockSize];
        if (width == unknown)
            width = measure(codePoint);
        return width;
    }

    void measureAscii()
    {
        maxAsciiAdvance = 0;
        for (char32_t c = 0x20; c < 0x7F; ++c)
            maxAsciiAdvance = std::max(maxAsciiAdvance, advance(c));
    }

    // The row height and base line, worked out in a thread of its own when
    // a view can wait for them (see measureRowsInBackground), and waited for
    // at the first question.
    QThread *startMeasuringRows()
    {
        if (!rowsProbe) {
            // The thread gets a font of its own, built from the description:
            // a font's engines belong to the thread that loaded them and must
            // be released there.
            rowsProbe.reset(QThread::create(
                [this, description = font.toString(), families = font.families()] {
                    QFont own;
                    own.fromString(description);
                    own.setFamilies(families);
                    probed = rowMetricsOf(own);
                }));
            rowsProbe->start();
            if (measuringRows().isEmpty())
                qAddPostRoutine(waitForAllRows);
            measuringRows().insert(this);
        }
        return rowsProbe.get();
    }

    // The caches whose row height a thread is working out. An application
    // that ends before them (a window that is never deleted) waits for those
    // threads first, while Qt's font database is still there.
    static QSet<Cache *> &measuringRows()
    {
        static QSet<Cache *> caches;
        return caches;
    }

    static void waitForAllRows()
    {
        for (Cache *cache : std::as_const(measuringRows()))
            cache->rowsProbe->wait();
        measuringRows().clear();
    }

    void endMeasuringRows()
    {
        rowsProbe->wait();
        rowsProbe.reset();
        measuringRows().remove(this);
        if (measuringRows().isEmpty())
            qRemovePostRoutine(waitForAllRows);
    }

    void measureRows()
    {
        if (rowHeight > 0 || fixedAdvance > 0)
            return;
        RowMetrics rows;
        if (rowsProbe) {
            endMeasuringRows();
            rows = probed;
        } else {
            rows = rowMetricsOf(font);
        }
        rowHeight = rows.height;
        ascent = rows.ascent;
    }

    ~Cache()
    {
        if (rowsProbe)
            endMeasuringRows();
    }

    // The metrics of every font in use, shared by the views that show it:
    // a font's tables and row height are worked out once while it is used. Views live on the GUI
    // thread, so the registry needs no lock.
    static std::shared_ptr<Cache> forFont(const QFont &font)
    {
        static QHash<QString, std::weak_ptr<Cache>> registry;
        // The key names the first family only; the others decide the fallbacks.
        const QString key = font.key() + u';' + font.families().join(u',');
        if (std::shared_ptr<Cache> shared = registry.value(key).lock())
            return shared;
        auto cache = std::make_shared<Cache>();
        cache->font = font;
        cache->fontMetrics.emplace(font);
        cache->averageAdvance = cache->fontMetrics->averageCharWidth();
        cache->tabStopDistance = 8 * cache->averageAdvance;
        cache->measureAscii();
        registry.removeIf([](const auto &entry) { return entry.value().expired(); });
        registry.insert(key, cache);
        return cache;
    }
};

TextMetrics::TextMetrics(const QFont &font) : d(Cache::forFont(font)) {}

TextMetrics TextMetrics::fixed(qreal advance, qreal rowHeight)
{
    TextMetrics metrics{std::make_shared<Cache>()};
    metrics.d->fixedAdvance = advance;
    metrics.d->rowHeight = rowHeight;
    metrics.d->ascent = rowHeight * 0.8;
    metrics.d->averageAdvance = advance;
    metrics.d->tabStopDistance = 8 * advance;
    metrics.d->maxAsciiAdvance = advance;
    return metrics;
}

TextMetrics::TextMetrics(std::shared_ptr<Cache> cache) : d(std::move(cache)) {}

TextMetrics::~TextMetrics() = default;
TextMetrics::TextMetrics(const TextMetrics &) = default;
TextMetrics &TextMetrics::operator=(const TextMetrics &) = default;

const QFont &TextMetrics::font() const
{
    return d->font;
}

qreal TextMetrics::rowHeight() const
{
    d->measureRows();
    return d->rowHeight;
}

bool TextMetrics::rowsKnown() const
{
    if (d->rowsProbe && d->rowsProbe->isFinished())
        d->measureRows();
    return d->rowHeight > 0 || d->fixedAdvance > 0;
}

void TextMetrics::measureRowsInBackground(QObject *context, std::function<void()> known) const
{
    if (rowsKnown()) {
        QMetaObject::invokeMethod(context, std::move(known), Qt::QueuedConnection);
        return;
    }
    QThread *thread = d->startMeasuringRows();
    QObject::connect(thread, &QThread::finished, context, known);
    // A thread another view started may have ended before the connection.
    if (thread->isFinished())
        QMetaObject::invokeMethod(context, std::move(known), Qt::QueuedConnection);
}

qreal TextMetrics::ascent() const
{
    d->measureRows();
    return d->ascent;
}

qreal TextMetrics::tabStopDistance() const
{
    return d->tabStopDistance;
}

qreal TextMetrics::tabAdvance(qreal x) const
{
    const qreal stop = d->tabStopDistance;
    if (stop <= 0)
        return 0;
    return (std::floor(x / stop) + 1) * stop - x;
}

qreal TextMetrics::advance(char32_t codePoint) const
{
    return d->advance(codePoint);
}

qreal TextMetrics::placeholderAdvance() const
{
    // Asked when a placeholder is first met: a font without the character
    // has Qt look for a fallback font that has it.
    return d->advance(placeholderCharacter);
}

qreal TextMetrics::maxAsciiAdvance() const
{
    return d->maxAsciiAdvance;
}

qreal TextMetrics::averageAdvance() const
{
    return d->averageAdvance;
}

bool TextMetrics::needsShaping(char32_t c)
{
    if (c < 0x0300)
        return false;
    if (joinsPrevious(c))
        return true;
    return (c >= 0x0600 && c <= 0x08FF)     // Arabic, Syriac, Thaana, N'Ko and neighbours
           || (c >= 0x0900 && c <= 0x0DFF)  // the Indic scripts
           || (c >= 0x0E00 && c <= 0x109F)  // Thai, Lao, Tibetan, Myanmar
           || (c >= 0x1100 && c <= 0x11FF)  // Hangul Jamo
           || (c >= 0x1780 && c <= 0x18AF)  // Khmer, Mongolian
           || (c >= 0xA960 && c <= 0xA97F)  // Hangul Jamo Extended-A
           || (c >= 0xD7B0 && c <= 0xD7FF); // Hangul Jamo Extended-B
}

bool TextMetrics::joinsPrevious(char32_t c)
{
    if (c < 0x0300)
        return false;
    if (c == 0x200C || c == 0x200D) // ZWNJ, ZWJ
        return true;
    if ((c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF)) // variation selectors
        return true;
    if (c >= 0x1F3FB && c <= 0x1F3FF) // emoji skin tone modifiers
        return true;
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return false;
    }
}

bool TextMetrics::isBlank(char32_t c)
{
    if (c == ' ' || c == '\t')
        return true;
    if (c < 0x1680)
        return false;
    return c == 0x1680 || (c >= 0x2000 && c <= 0x200B && c != 0x2007) || c == 0x205F || c == 0x3000;
}

qreal TextMetrics::shapedWidth(QStringView run) const
{
    if (d->fixedAdvance > 0) {
        qsizetype codePoints = 0;
        for (qsizetype i = 0; i < run.size(); ++i) {
            if (!run[i].isLowSurrogate())
                ++codePoints;
        }
        return d->fixedAdvance * qreal(codePoints);
    }
    // Measured as the view draws a row: a text layout of it, whose width
    // can differ from the font metrics' advance where marks reorder or
    // overhang (Indic vowel signs).
    QTextLayout layout(run.toString(), d->font);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    return line.isValid() ? line.naturalTextWidth() : 0;
}
