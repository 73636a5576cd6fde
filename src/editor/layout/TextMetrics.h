// The widths the layout wraps by and the view draws with, for one font: a
// cached advance per character, shaped widths for the runs where a
// character's width depends on its neighbours, and one tab rule for both.
#pragma once

#include <QFont>
#include <QObject>
#include <QStringView>

#include <functional>
#include <memory>

class TextMetrics
{
public:
    explicit TextMetrics(const QFont &font);
    // Every character, placeholder and shaped run `advance` wide per
    // character, rows `rowHeight` high, tab stops every 8 advances: for
    // tests of the wrapping that must not depend on a font.
    static TextMetrics fixed(qreal advance, qreal rowHeight = 16);

    ~TextMetrics();
    TextMetrics(const TextMetrics &);
    TextMetrics &operator=(const TextMetrics &);

    const QFont &font() const;
    // The height of one screen row, and where its base line lies in it.
    qreal rowHeight() const;
    qreal ascent() const;
    // Whether the row height is known without waiting for it.
    bool rowsKnown() const;
    // Starts working out the row height in a thread of its own and calls
    // `known` on the thread of `context` once it is known. rowHeight() and
    // ascent() asked meanwhile wait for it.
    void measureRowsInBackground(QObject *context, std::function<void()> known) const;

    // Tab stops fall every 8 average character widths, counted from the
    // start of the row: the platform edit control's rule.
    qreal tabStopDistance() const;
    // How far a tab at x (from the start of its row) reaches: to the next
    // tab stop after x.
    qreal tabAdvance(qreal x) const;

    // The advance of one character alone, cached after the first question.
    qreal advance(char32_t codePoint) const;
    // The advance of a placeholder, the marked box drawn for one byte that
    // is no text.
    qreal placeholderAdvance() const;

    // Whether the character's width depends on its neighbours (combining
    // marks, joining scripts such as Arabic, the Indic scripts), so that a
    // run holding it must be measured shaped.
    static bool needsShaping(char32_t codePoint);
    // The shaped width of a run of characters without tabs or placeholders.
    qreal shapedWidth(QStringView run) const;

    // The widest printable ASCII character: a plain ASCII line of n bytes
    // that is no wider than n times this fits without measuring.
    qreal maxAsciiAdvance() const;
    // The font's average character width, for estimating rows.
    qreal averageAdvance() const;

    // A break opportunity follows these: the space, the tab and the other
    // Unicode spaces that allow a break (not the no-break ones).
    static bool isBlank(char32_t codePoint);
    // Characters that belong to the one before them, so that no row may
    // start with them: combining marks, joiners, variation selectors.
    static bool joinsPrevious(char32_t codePoint);

private:
    struct Cache;
    explicit TextMetrics(std::shared_ptr<Cache> cache);
    std::shared_ptr<Cache> d;
};
