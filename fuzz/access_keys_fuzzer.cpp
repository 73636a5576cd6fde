// The automatic access keys of one menu level. The input is the level's
// captions, one per line. Each result must be its caption with at most one
// '&' mark and every literal '&' doubled; the mark stands before the first
// character, left to right, whose upper case is a digit or a letter A-Z that
// no earlier caption of the level took, and a caption without such a
// character gets no mark. Separators stay as they are.
#include <platform/AccessKeys.h>

#include <QSet>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr qsizetype noMark = -1;

void require(bool holds, const char *what)
{
    if (!holds) {
        std::fprintf(stderr, "access_keys oracle failed: %s\n", what);
        std::abort();
    }
}

bool isCandidate(char32_t upper)
{
    return (upper >= '0' && upper <= '9') || (upper >= 'A' && upper <= 'Z');
}

// Reads a marked caption back: "&&" is a literal '&', a single '&' marks the
// character after it. Fails on a second mark or a mark with nothing after it.
QString unmarked(const QString &marked, qsizetype &markAt)
{
    QString text;
    markAt = noMark;
    for (qsizetype i = 0; i < marked.size(); ++i) {
        if (marked[i] != QLatin1Char('&')) {
            text += marked[i];
            continue;
        }
        require(i + 1 < marked.size(), "a single '&' ends the caption");
        if (marked[i + 1] == QLatin1Char('&')) {
            text += QLatin1Char('&');
            ++i;
            continue;
        }
        require(markAt == noMark, "more than one access-key mark");
        markAt = text.size();
    }
    return text;
}

// Where the rule puts the mark: by whole characters (a surrogate pair is one).
qsizetype expectedMark(const QString &caption, QSet<char32_t> &taken)
{
    for (qsizetype i = 0; i < caption.size();) {
        char32_t code = caption[i].unicode();
        qsizetype length = 1;
        if (caption[i].isHighSurrogate() && i + 1 < caption.size() &&
            caption[i + 1].isLowSurrogate()) {
            code = QChar::surrogateToUcs4(caption[i], caption[i + 1]);
            length = 2;
        }
        const char32_t upper = QChar::toUpper(code);
        if (isCandidate(upper) && !taken.contains(upper)) {
            taken.insert(upper);
            return i;
        }
        i += length;
    }
    return noMark;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    QStringList captions;
    for (const QByteArray &line : input.split('\n'))
        captions << QString::fromUtf8(line);
    if (captions.size() > 200)
        return 0;

    const QStringList marked = AccessKeys::assign(captions);
    require(marked.size() == captions.size(), "not one result per caption");

    QSet<char32_t> taken;
    QSet<QChar> keysGiven;
    for (qsizetype i = 0; i < captions.size(); ++i) {
        if (captions[i] == QLatin1String("-")) {
            require(marked[i] == captions[i], "a separator was changed");
            continue;
        }
        qsizetype markAt = noMark;
        require(unmarked(marked[i], markAt) == captions[i], "caption text changed");
        require(markAt == expectedMark(captions[i], taken), "mark on the wrong character");
        if (markAt != noMark) {
            const QChar key = captions[i][markAt].toUpper();
            require(!keysGiven.contains(key), "two captions share an access key");
            keysGiven.insert(key);
        }
    }
    return 0;
}
