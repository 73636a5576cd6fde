// The state of a text view, shared by the files that implement it: the
// widget and its change handling (TextView.cpp), keys and caret motion
// (TextViewKeys.cpp), painting (TextViewPainting.cpp), the mouse
// (TextViewMouse.cpp) and input methods (TextViewInputMethod.cpp). Nothing
// outside the view uses it.
#pragma once

#include "AccessibleTextEvents.h"
#include "RowLayoutCache.h"

#include <layout/TextMetrics.h>
#include <layout/WrapMap.h>
#include <text/TextDocument.h>

#include <QBasicTimer>
#include <QByteArrayView>
#include <QMimeData>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTextLayout>
#include <QTimer>

#include <memory>
#include <vector>

class TextView;

// Where a key moves the caret.
enum class CaretMotion
{
    Left,
    Right,
    WordLeft,
    WordRight,
    Up,
    Down,
    RowStart,
    RowEnd,
    TextStart,
    TextEnd,
    PageUp,
    PageDown,
};

struct TextViewState
{
    explicit TextViewState(TextView &view);
    ~TextViewState();

    TextView &q;

    // Each member below refers only to members declared before it, so that
    // it goes before them when the view goes.
    TextDocument document;
    std::unique_ptr<WrapMap> wrapMap;
    RowLayoutCache rowLayouts;
    AccessibleTextEvents accessEvents;
    int beforeChangeListener = 0;
    int afterChangeListener = 0;

    // --- the change pipeline: the one place where a change of the document
    // reaches the layers above it, in this order.
    void beforeChange(const TextDocument::Change &change);
    void afterChange(const TextDocument::Change &change);
    // Moves the caret, the selection, the top row, the laid-out rows and the
    // rows on screen along with the change.
    void mapThroughChange(const TextDocument::Change &change);
    qint64 shifted(qint64 offset, const TextDocument::Change &change) const;

    // Replaces the bytes from..to as one edit of the given kind, keeping the
    // caret after the inserted bytes, and reports it as the user's change.
    // False, changing nothing, in read-only mode or past the capacity.
    bool replace(qint64 from, qint64 to, QByteArrayView bytes, TextDocument::EditKind kind);

    qint64 caret = 0;
    qint64 anchor = 0;
    // At a wrap, the caret may stand at the end of the row before instead of
    // at the start of the row the wrap begins: where End and a click past
    // the end of a wrapped row put it.
    bool caretAfterWrap = false;
    // The x that Up, Down and the page keys keep, while they are pressed in
    // a row; negative when the next such key takes the caret's own x.
    qreal goalX = -1;

    // The first byte of the top row on screen; scrolling keeps it in place.
    qint64 topOffset = 0;
    // The byte that was at the top when the user last scrolled there: a new
    // width or font wraps the text again, and the top row is then the one
    // that holds this byte, so that resizing back and forth never creeps.
    qint64 topAnchor = 0;

    bool readOnly = false;
    int paintSuspensions = 0;
    // Whether the view shows its caret and selection: it has the focus, or
    // lent it to its own context menu.
    bool focused = false;
    bool caretShown = true;
    bool syncingScrollBar = false;

    QBasicTimer blinkTimer;
    QBasicTimer dragScrollTimer;
    // Runs for a double-click's time after one: a click within it is a third.
    QBasicTimer tripleClickTimer;
    QPoint tripleClickPoint;
    QTimer measureTimer;

    enum class MouseSelection
    {
        None,
        Characters,
        Words,
    };
    MouseSelection mouseSelection = MouseSelection::None;
    qint64 wordAnchorFrom = 0;
    qint64 wordAnchorTo = 0;
    QPoint dragPoint;

    // --- the input method's composition, drawn at the caret and not in the
    // document until committed; the cursor position within it.
    QString preedit;
    int preeditCursor = 0;
    // The caret's row laid out again with the composition in it.
    std::unique_ptr<QTextLayout> preeditLayout;
    // A composition is committed or dropped, never moved: the input method
    // is asked to commit it (before a click moves the caret), or told to
    // forget it (a load, a focus loss, read-only); what it leaves is dropped.
    void commitComposition();
    void dropComposition();
    void clearComposition();

    // --- rows on screen: the extent of each as drawn, or as it will be
    // once the pending repaint is done; -1 for none, -2 for one an edit
    // went through.
    struct ShownRow
    {
        qint64 start = -1;
        qint64 next = -1;
        // A row reads in its line's direction, which an edit elsewhere in
        // the line can turn: the row is drawn again though its bytes stay.
        bool rightToLeft = false;
        bool operator==(const ShownRow &) const = default;
    };
    std::vector<ShownRow> shownRows;
    std::vector<ShownRow> rowsOnScreen();
    void updateChangedRows(const std::vector<ShownRow> &before);
    void updateRows(qint64 first, qint64 last);
    void updateCaret(const QRect &rect);

    // --- geometry
    qreal rowHeight() const;
    int fullRowsShown() const;
    int rowsShown() const;
    qreal wrapWidth() const;
    // The top of the row with the given number, in viewport coordinates.
    qreal rowTop(qint64 row);

    // --- rows
    QTextLayout *layoutFor(const WrapMap::Row &row, qint64 caretRowStart);
    qreal xOf(const WrapMap::Row &row, qint64 offset);
    qint64 offsetInRow(const WrapMap::Row &row, qreal x, bool *afterWrap);
    qint64 offsetAt(QPoint point, bool *afterWrap);
    qint64 caretRow();
    qint64 topRow();
    void dropLayouts();
    QRect characterRect(qint64 offset);

    // --- caret and selection
    void move(CaretMotion motion, bool select);
    void moveVertically(qint64 rows, bool select);
    // Where Left (or Right) takes the caret: the way the key points on
    // screen, by the row's bidirectional layout, and from the row's edge on
    // to the neighbouring row.
    qint64 horizontalTarget(bool toRight);
    qint64 withinPlaceholderCluster(qint64 from, qint64 to) const;
    void setSelection(qint64 newAnchor, qint64 newCaret, bool afterWrap = false);
    void moveCaret(qint64 offset, bool select, bool afterWrap = false);
    qint64 selectionStart() const { return std::min(caret, anchor); }
    qint64 selectionEnd() const { return std::max(caret, anchor); }
    QRect caretRect();
    void showCaret();

    // --- the mouse and the primary selection
    void offerPrimarySelection();
    // What the view last offered as the X11 primary selection, while it is
    // still there; before the text changes, it takes a copy of its bytes, so
    // that other programs are served the selection until another replaces it.
    QPointer<QMimeData> primarySelection;
    void keepPrimarySelection();
    void extendMouseSelection();
    void dragScroll();

    // --- scrolling
    void scrollToRow(qint64 row);
    void syncScrollBar();
    void measureOnScreen();
    void startIdleMeasuring();
    void ensureCaretVisible();

    // Rows, scroll bar and background measuring for the current font, width
    // and text. The row height needs the fallback fonts loaded, the most
    // costly part of a start-up, so a view that needs no rows yet leaves the
    // relayout pending: a hidden view until it is shown (a view never shown,
    // or whose font changes again first, never pays for it), and an empty
    // one without a caret until its focus, its text or the row height comes.
    void relayout();
    bool relayoutPending = false;
    // An empty view without a caret or a composition draws nothing but its
    // background: its row height is worked out in the background meanwhile.
    bool rowsWaitForFont() const;
};
