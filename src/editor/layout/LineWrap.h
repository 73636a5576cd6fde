// The rule that cuts one line of text into screen rows at a width. The wrap
// map applies it to every line; the view draws what it decides.
//
// - Blanks are the space and the tab; a word is a run of other characters.
//   Rows break after blanks, and blanks hang at a row's end. A space and
//   the marks after it are one grapheme cluster, the way a mark is shown
//   alone: the row breaks before that space instead, after the blanks
//   before it, or else by force as below.
// - Printable ASCII never breaks inside a word unless the word is wider
//   than the row: code such as `a-b` or `x.y` stays whole, as in the
//   platform's edit control.
// - Words are read in windows of a few rows' worth of characters (16 to
//   512, windowCharactersFor()), from a word's start,
//   from the start of a row inside it, or where the window before ended. A
//   window that stops inside a word ends at its last grapheme boundary in
//   it, so that the next starts a cluster. A window of printable ASCII is
//   plain, as above. Inside any other window a row may break where Qt's
//   line breaker allows (QTextBoundaryFinder::Line, which knows Thai words
//   and CJK), at a grapheme boundary, next to a character that is not
//   ASCII; the parts between those breaks are measured shaped, as they are
//   drawn. What a window holds is all a row needs to know, so no row ever
//   depends on text far ahead.
// - A word part wider than what is left of a row that has no break before
//   it takes as many whole grapheme clusters as fit, and at least one when
//   it starts the row: a row never starts inside a grapheme cluster (after
//   the letter or the space that a combining mark joins, inside an emoji
//   sequence or a flag, between CR and LF), but in the one below.
// - A cluster longer than a window (a letter under more marks than a
//   window holds, a long chain of joined emoji) holds no boundary for its
//   window to end at: the window ends a window's worth in, and the next
//   starts there and is read on its own, as if the cluster began there. A
//   row may start at such a start, or where Qt's rules find a boundary in
//   that window's text alone: inside the cluster, a window's worth or more
//   past its start. Reading the cluster whole would make a key press in it
//   cost as much as the cluster is long.
//
// Rows depend only on the line's bytes, the width and the font: never on
// where the map cut a long line, nor on how the text was edited.
#pragma once

#include "TextMetrics.h"

#include <QtGlobal>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>

class LineWrapper
{
public:
    // A word is read at most this many characters at a time: four rows'
    // worth of average characters, from 16 to 512, so that a narrow row
    // does not read far ahead.
    static constexpr int maxWindowCharacters = 512;
    static int windowCharactersFor(qreal width, qreal averageAdvance)
    {
        const qreal rows = averageAdvance > 0 ? 4 * width / averageAdvance : 0;
        return int(std::clamp<qreal>(rows, 16, maxWindowCharacters));
    }

    LineWrapper(const TextMetrics &metrics, qreal width);
    ~LineWrapper();
    LineWrapper(LineWrapper &&) noexcept;
    LineWrapper &operator=(LineWrapper &&) noexcept;

    // Whether the line's text [from, to) is plain ASCII narrow enough to fit
    // a row whatever its characters: no need to walk it.
    // plainText: the caller knows it to be printable ASCII.
    bool fitsWhole(const uchar *from, const uchar *to, bool plainText) const
    {
        return qreal(to - from) * m_maxAscii <= m_width && (plainText || isPlainText(from, to));
    }

    // Calls wrap(p) for each row start p after `from` in the line's text
    // [from, to), which starts a row, in order; stops as soon as wrap
    // returns false. When toEndsLine is false the line goes on past `to`:
    // the walk stops, cut, where it would need to read past it, and the
    // rows found before are the line's own. lastRowWidth, when given, is
    // set to how far the last row's text reaches, hanging blanks left out.
    enum class Walk { done, stopped, cut };
    using Wrap = std::function<bool(const uchar *)>;
    Walk wrapLine(const uchar *from, const uchar *to, bool toEndsLine, const Wrap &wrap,
                  qreal *lastRowWidth = nullptr) const;
    // How wide a line that fitsWhole() can be at most.
    qreal widthBound(const uchar *from, const uchar *to) const { return qreal(to - from) * m_maxAscii; }

private:
    struct Window;
    struct Windows;
    static bool isPlainText(const uchar *from, const uchar *to);
    const Window &windowAt(const uchar *from, const uchar *end, bool wordGoesOn) const;
    // The position in the window's text up to which the piece's leading
    // clusters fit in `room`: the piece's start when none does.
    int clustersThatFit(const Window &window, int piece, qreal room) const;

    TextMetrics m_metrics;
    qreal m_width = 0;
    std::array<qreal, 0x80> m_ascii{};
    qreal m_maxAscii = 0;
    int m_windowCharacters = maxWindowCharacters;
    // The windows of complex words met so far, by their bytes: code repeats
    // its words, and a window costs a line breaker and shaping.
    std::unique_ptr<Windows> m_windows;
};
