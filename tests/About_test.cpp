// The About window through the real windows: its settings, its text and
// pictures as they appear, its read-only memo, its keys, focus and closing.
#include "TestSupport.h"

#include <editor/ScriptMemo.h>
#include <view/TextView.h>
#include <windows/Unit1.h>
#include <windows/Unit2.h>
#include <windows/Unit3.h>

#include <QAction>
#include <QClipboard>
#include <QDialog>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <QtEndian>

namespace {

// The desktop's colour for button highlights, set apart from every other
// colour of the palette so that only a window painted in it matches.
const QColor buttonHighlight(0x12, 0xAB, 0x34);

// The colour TAbout::paintEvent leaves on the screen: it fills with the palette's Light role,
// which initTestCase sets to buttonHighlight. As a QRgb it compares directly with QImage::pixel.
QRgb windowColour()
{
    return buttonHighlight.rgb();
}

// The window's client area as the user sees it.
QImage screenshot()
{
    // The grab takes in the child controls but no window frame, so pixel (0,0) is the client
    // area's corner. RGB32 gives every pixel the same opaque alpha, so whole values can be
    // compared.
    return About->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// A colour channel of the icon drawn with its transparency over the window colour.
int blended(int source, int alpha, int background)
{
    // Adding 127 rounds to the nearest value instead of down. For source 200, alpha 128 and
    // background 18: (25600 + 2286 + 127) / 255 = 109. Alpha 255 gives exactly the source, alpha 0
    // exactly the background.
    return (source * alpha + background * (255 - alpha) + 127) / 255;
}

// Opens About by the menu item's own handler, which shows, raises and activates it. The wait is
// needed because activation arrives later from the window system, and focus and key tests need an
// active window.
void showAbout()
{
    Main->About1Click();
    QVERIFY(QTest::qWaitForWindowActive(About));
}

} // namespace

// Qt Test runs initTestCase once, then init and cleanup around every test function and every row
// of its _data function. Each row therefore gets newly created windows, and no test may count on
// what another left behind. Most tests open About with showAbout and then examine its controls,
// its focus or a picture of its client area.
class AboutTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void windowSettings();
    void controls();
    void memoText_data();
    void memoText();
    void logoBitmapFormat();
    void logoDrawingStaysInTheShownPart();
    void iconIsTheApplicationIcon();
    void visiblePartOfTheLogo();
    void iconDrawnWithItsTransparency();
    void memoRefusesChanges_data();
    void memoRefusesChanges();
    void selectingAndCopyingWork();
    void contextMenuOffersOnlyCopyAndSelectAll();
    void selectionHiddenWithoutFocus();
    void noScrollBarsEver();
    void okeyHidesTheWindow();
    void closeRequestHidesTheWindow();
    void keysOnTheWindow_data();
    void keysOnTheWindow();
    void focusAtFirstActivation();
    void focusMoves_data();
    void focusMoves();
    void focusComesBackLater();
    void centredOnlyAtTheFirstShowing();
    void minimisesWithTheMainWindow();
};

void AboutTest::initTestCase()
{
    QTest::failOnWarning(QRegularExpression(QStringLiteral("QObject::connect")));
    QPalette desktop = QApplication::palette();
    // Only this one role changes; everything else keeps the desktop's colours, so a control
    // painted over the window does not match by accident.
    desktop.setColor(QPalette::Light, buttonHighlight);
    QApplication::setPalette(desktop);
}

void AboutTest::init()
{
    TestSupport::startApplication();
    // A window reaches the screen only after the window system has answered. Without the wait a
    // test could act on a main window that is not there yet.
    QVERIFY(QTest::qWaitForWindowExposed(Main));
}

void AboutTest::cleanup()
{
    // Destroying the windows discards the caret, the position and the remembered focus. The tests
    // of the first showing and the first activation depend on that.
    Application::shutdown();
}

void AboutTest::windowSettings()
{
    QVERIFY(About);
    QVERIFY(!About->isVisible()); // hidden until the About item shows it
    QVERIFY(About->isWindow());
    // A QDialog would bring its own handling of Esc and Enter, while keysOnTheWindow expects Esc
    // to do nothing.
    QVERIFY(!qobject_cast<QDialog *>(About));
    QCOMPARE(About->parentWidget(), nullptr);
    QCOMPARE(About->windowTitle(), QStringLiteral("About Orvo IDE"));
    QCOMPARE(About->size(), QSize(399, 308));
    QCOMPARE(About->minimumSize(), QSize(399, 308));
    QCOMPARE(About->maximumSize(), QSize(399, 308));
    QCOMPARE(About->windowModality(), Qt::NonModal);

    const Qt::WindowFlags flags = About->windowFlags();
    // The window type is a value in the low bits, not a flag of its own: Qt::Dialog contains the
    // bit of Qt::Window. Only the masked comparison tells the two apart.
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::Window);
    QVERIFY(flags & Qt::WindowTitleHint);
    QVERIFY(flags & Qt::WindowSystemMenuHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(!(flags & Qt::WindowStaysOnTopHint));

    QCOMPARE(About->windowIcon().pixmap(48).toImage(),
             QApplication::windowIcon().pixmap(48).toImage());

    // The family is the name that was asked for, not the font found for it, so this holds on a
    // desktop without that font.
    QCOMPARE(About->font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(About->font().pixelSize(), 11);
    for (QWidget *control :
         {static_cast<QWidget *>(About->Button1), static_cast<QWidget *>(About->Memo1)}) {
        QCOMPARE(control->font().family(), QStringLiteral("MS Sans Serif"));
        QCOMPARE(control->font().pixelSize(), 11);
    }

    // Each window can be brought in front of the other, so About belongs to
    // no other window.
    showAbout();
    // The native window exists only once About has been shown, hence the call before this. A
    // transient parent would make window managers keep About above that parent.
    QCOMPARE(About->windowHandle()->transientParent(), nullptr);
}

void AboutTest::controls()
{
    // The logo control begins 56 pixels left of the client area and 48 above it, so the window
    // crops the picture. Its last row is client row -48 + 217 - 1 = 168; visiblePartOfTheLogo
    // rests on these numbers.
    QCOMPARE(About->Image2->geometry(), QRect(-56, -48, 529, 217));
    // One pixel larger each way than the 48 x 48 icon, which leaves a bare last column and row;
    // iconDrawnWithItsTransparency checks them.
    QCOMPARE(About->Image1->geometry(), QRect(272, 184, 49, 49));
    QCOMPARE(About->Button1->geometry(), QRect(272, 248, 113, 49));
    QCOMPARE(About->Memo1->geometry(), QRect(8, 184, 257, 113));
    // Unscaled, aligned to the top left, without frame or margin: picture pixel (0,0) then falls
    // on the control's corner, which the pixel comparisons in the later tests take for granted.
    for (QLabel *image : {About->Image2, About->Image1}) {
        QCOMPARE(image->parentWidget(), About);
        QVERIFY(!image->hasScaledContents());
        QCOMPARE(image->alignment(), Qt::AlignLeft | Qt::AlignTop);
        QCOMPARE(image->frameShape(), QFrame::NoFrame);
        QCOMPARE(image->margin(), 0);
        QCOMPARE(image->focusPolicy(), Qt::NoFocus);
    }

    QCOMPARE(About->Button1->text(), QStringLiteral("Okey!"));
    QVERIFY(!About->Button1->isDefault());

    TextView *memo = About->Memo1;
    QVERIFY(memo->isReadOnly());
    QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(memo->frameShadow(), QFrame::Sunken);
    QVERIFY(memo->frameWidth() > 0);
    QCOMPARE(memo->contextMenuPolicy(), Qt::DefaultContextMenu);

    // The two pictures lie beneath the other controls, and no controls overlap.
    const QObjectList children = About->children();
    // Qt paints siblings in the order of the children list, so an earlier index means lying
    // further down.
    QVERIFY(children.indexOf(About->Image2) < children.indexOf(About->Button1));
    QVERIFY(children.indexOf(About->Image1) < children.indexOf(About->Memo1));
    const QList<QWidget *> all = {About->Image2, About->Image1, About->Button1, About->Memo1};
    for (qsizetype i = 0; i < all.size(); ++i) {
        // Starting at i + 1 takes each pair once and never compares a control with itself: six
        // pairs for the four controls.
        for (qsizetype j = i + 1; j < all.size(); ++j)
            QVERIFY(!all[i]->geometry().intersects(all[j]->geometry()));
    }
}

// The line column counts from 0 and the row names from 1. Blank lines have rows too, so a lost or
// added line break shows up at the place where it happened.
void AboutTest::memoText_data()
{
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("text");
    QTest::newRow("1: name and version, one trailing blank") << 0 << "Orvo IDE v. 0.125 ";
    QTest::newRow("2") << 1 << "";
    QTest::newRow("3") << 2 << "Orvo IDE is integrated part of Orvo Language.";
    QTest::newRow("4") << 3 << "";
    QTest::newRow("5") << 4 << "";
    QTest::newRow("6") << 5 << "";
    QTest::newRow("7: credits") << 6 << "Written by the authors of Orvo IDE.";
    QTest::newRow("8: after the last line break") << 7 << "";
}

void AboutTest::memoText()
{
    QFETCH(int, line);
    QFETCH(QString, text);
    const TextDocument &document = About->Memo1->document();
    QCOMPARE(document.lineCount(), 8);
    const qint64 end =
        line + 1 < document.lineCount() ? document.lineStart(line + 1) - 2 : document.length();
    QCOMPARE(document.bytes(document.lineStart(line), end), text.toUtf8());
    // This closing line break is what makes the eighth, empty line.
    QVERIFY(document.text().endsWith("\r\n"));
}

// The header is read byte by byte because QImage would load other bitmap formats just as well and
// hide a change of the file's format.
void AboutTest::logoBitmapFormat()
{
    QFile file(QStringLiteral(":/logo.bmp"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const auto u16 = [&](int at) { return qFromLittleEndian<quint16>(bytes.constData() + at); };
    const auto i32 = [&](int at) { return qFromLittleEndian<qint32>(bytes.constData() + at); };
    // The 14 bytes of the file header and the 40 of the info header; the fixed offsets read below
    // all lie within them.
    QVERIFY(bytes.size() >= 54);
    QCOMPARE(bytes.left(2), QByteArray("BM"));
    QCOMPARE(i32(14), 40);        // BITMAPINFOHEADER
    QCOMPARE(i32(18), 518);       // width
    // A bitmap stored from the top row down has a negative height, so either row order is
    // accepted.
    QCOMPARE(qAbs(i32(22)), 231); // height
    QCOMPARE(u16(26), 1);         // planes
    QCOMPARE(u16(28), 24);        // bits per pixel
    QCOMPARE(i32(30), 0);         // BI_RGB: uncompressed
    // Bitmap rows are padded to a multiple of four bytes: 518 * 3 = 1554 becomes 1556.
    const int rowBytes = (518 * 3 + 3) / 4 * 4;
    // The field at offset 10 tells where the pixels begin. After them come exactly 231 rows of
    // 1556 bytes and nothing more.
    QCOMPARE(bytes.size(), i32(10) + rowBytes * 231);

    const QImage logo(QStringLiteral(":/logo.bmp"));
    QCOMPARE(logo.size(), QSize(518, 231));
    QVERIFY(!logo.hasAlphaChannel());
}

void AboutTest::logoDrawingStaysInTheShownPart()
{
    const QImage logo = QImage(QStringLiteral(":/logo.bmp")).convertToFormat(QImage::Format_RGB32);
    // Both corners are included. The window shows picture columns 56 to 454 and rows 48 to 216, so
    // the drawing keeps at least 12 pixels from every cut edge: 15 left, 12 right, 13 above and 53
    // below.
    const QRect drawing(QPoint(71, 61), QPoint(442, 163));
    // The comparison is exact: even pure white counts as drawn, and outside the rectangle it fails
    // the test.
    const QRgb background = qRgb(254, 254, 254);
    int drawn = 0;
    for (int y = 0; y < logo.height(); ++y) {
        for (int x = 0; x < logo.width(); ++x) {
            if (logo.pixel(x, y) == background)
                continue;
            QVERIFY2(drawing.contains(x, y), qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
            ++drawn;
        }
    }
    // An empty picture would pass the loop without a single check; this rules that out.
    QVERIFY(drawn > 1000);
}

void AboutTest::iconIsTheApplicationIcon()
{
    const QImage icon(QStringLiteral(":/mainicon.png"));
    QCOMPARE(icon.size(), QSize(48, 48));
    QVERIFY(icon.hasAlphaChannel());
    const QImage shown = About->Image1->pixmap().toImage();
    QCOMPARE(shown.size(), QSize(48, 48));
    // Pixmaps hold their pixels premultiplied, so the images are compared that way.
    const QImage expected = icon.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(shown.convertToFormat(QImage::Format_ARGB32_Premultiplied), expected);
    QCOMPARE(QApplication::windowIcon().pixmap(48).toImage().convertToFormat(
                 QImage::Format_ARGB32_Premultiplied),
             expected);
    // Transparent and partly transparent pixels make the window colour show.
    bool transparent = false;
    // Both conditions test the flag, so the search ends at the first pixel that is not fully
    // opaque.
    for (int y = 0; y < 48 && !transparent; ++y) {
        for (int x = 0; x < 48 && !transparent; ++x)
            transparent = qAlpha(icon.pixel(x, y)) < 255;
    }
    // With an opaque icon, iconDrawnWithItsTransparency would have no blending to check.
    QVERIFY(transparent);
}

void AboutTest::visiblePartOfTheLogo()
{
    showAbout();
    const QImage shot = screenshot();
    // The equal size also shows that one picture pixel stands for one client pixel, which the
    // coordinates below rely on.
    QCOMPARE(shot.size(), QSize(399, 308));
    const QImage logo = QImage(QStringLiteral(":/logo.bmp")).convertToFormat(QImage::Format_RGB32);
    // Client (0,0)..(398,168) shows picture columns 56..454 and rows 48..216.
    for (int y = 0; y <= 168; ++y) {
        for (int x = 0; x <= 398; ++x) {
            // The offsets undo the control's position of (-56,-48). The furthest pixel read is
            // (454,216), inside the 518 x 231 picture.
            if (shot.pixel(x, y) != logo.pixel(x + 56, y + 48))
                QFAIL(qPrintable(QStringLiteral("client %1,%2").arg(x).arg(y)));
        }
    }
    // Below the cut edge of the picture the window colour shows.
    for (int y = 169; y <= 183; ++y) {
        // The full width can be checked because the icon and the memo begin only at row 184.
        for (int x = 0; x <= 398; ++x) {
            if (shot.pixel(x, y) != windowColour())
                QFAIL(qPrintable(QStringLiteral("client %1,%2").arg(x).arg(y)));
        }
    }
}

void AboutTest::iconDrawnWithItsTransparency()
{
    showAbout();
    const QImage shot = screenshot();
    // ARGB32 keeps the colours unmultiplied by alpha, as blended expects them; premultiplied ones
    // would be weakened twice.
    const QImage icon =
        QImage(QStringLiteral(":/mainicon.png")).convertToFormat(QImage::Format_ARGB32);
    const QRgb background = windowColour();
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 48; ++x) {
            const QRgb source = icon.pixel(x, y);
            const QRgb seen = shot.pixel(272 + x, 184 + y);
            const int alpha = qAlpha(source);
            // Opaque and fully transparent pixels involve no rounding and must match exactly. In
            // between, the painter may round differently from blended, so each channel may be off
            // by 2.
            const int tolerance = alpha == 0 || alpha == 255 ? 0 : 2;
            const auto near = [&](int seenPart, int sourcePart, int backgroundPart) {
                return qAbs(seenPart - blended(sourcePart, alpha, backgroundPart)) <= tolerance;
            };
            if (!near(qRed(seen), qRed(source), qRed(background)) ||
                !near(qGreen(seen), qGreen(source), qGreen(background)) ||
                !near(qBlue(seen), qBlue(source), qBlue(background)))
                QFAIL(qPrintable(QStringLiteral("icon %1,%2").arg(x).arg(y)));
        }
    }
    // The control's last column and row, and the space around it, show the window colour.
    for (int i = 183; i <= 233; ++i) {
        // Column 272 + 48 = 320 is the control's spare one, and 271 lies just outside it. Rows
        // work the same way below: 184 + 48 = 232 is spare and 183 outside.
        QCOMPARE(shot.pixel(320, i), background);
        QCOMPARE(shot.pixel(271, i), background);
    }
    for (int i = 271; i <= 321; ++i) {
        QCOMPARE(shot.pixel(i, 232), background);
        QCOMPARE(shot.pixel(i, 183), background);
    }
}

// A row fills either the key sequence or the typed text; an empty text tells memoRefusesChanges to
// send the keys.
void AboutTest::memoRefusesChanges_data()
{
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<QString>("typed");
    QTest::newRow("typing") << QKeySequence() << QStringLiteral("changed");
    QTest::newRow("Return") << QKeySequence(Qt::Key_Return) << QString();
    QTest::newRow("Backspace") << QKeySequence(Qt::Key_Backspace) << QString();
    QTest::newRow("Delete") << QKeySequence(Qt::Key_Delete) << QString();
    QTest::newRow("paste") << QKeySequence(QKeySequence::Paste) << QString();
    QTest::newRow("cut") << QKeySequence(QKeySequence::Cut) << QString();
    QTest::newRow("Shift+Insert") << QKeySequence(Qt::ShiftModifier | Qt::Key_Insert) << QString();
    QTest::newRow("Shift+Delete") << QKeySequence(Qt::ShiftModifier | Qt::Key_Delete) << QString();
    QTest::newRow("undo") << QKeySequence(QKeySequence::Undo) << QString();
}

void AboutTest::memoRefusesChanges()
{
    QFETCH(QKeySequence, keys);
    QFETCH(QString, typed);
    showAbout();
    TextView *memo = About->Memo1;
    const QByteArray before = memo->document().text();
    // Gives a paste something to insert, and makes a cut visible, since it would replace this
    // text.
    QApplication::clipboard()->setText(QStringLiteral("pasted"));
    memo->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), memo);
    // With everything selected, Backspace, Delete, cut or typing would each take the whole text if
    // the memo allowed it.
    memo->selectAll();
    if (typed.isEmpty())
        QTest::keySequence(memo, keys);
    else
        QTest::keyClicks(memo, typed);
    // Every change is refused, with or without a selection.
    memo->setCaret(0);
    if (typed.isEmpty())
        QTest::keySequence(memo, keys);
    else
        QTest::keyClicks(memo, typed);
    QCOMPARE(memo->document().text(), before);
    // Catches an edit that was made and then reversed, which the comparison of the text alone
    // would miss.
    QVERIFY(!memo->document().canUndo());
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("pasted"));
    QVERIFY(About->isVisible());
}

void AboutTest::selectingAndCopyingWork()
{
    showAbout();
    TextView *memo = About->Memo1;
    QApplication::clipboard()->clear();
    QTest::keyClick(About->Button1, Qt::Key_Tab);
    QTRY_COMPARE(QApplication::focusWidget(), memo);

    // The caret moves and the keyboard selects.
    QTest::keyClick(memo, Qt::Key_Home, Qt::ControlModifier);
    // Shift+End stops before the line break, so the selection is the first line with its trailing
    // blank and without CR LF.
    QTest::keyClick(memo, Qt::Key_End, Qt::ShiftModifier);
    QCOMPARE(memo->selectedBytes(), QByteArray("Orvo IDE v. 0.125 "));
    QTest::keySequence(memo, QKeySequence::Copy);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("Orvo IDE v. 0.125 "));

    QTest::keyClick(memo, Qt::Key_Down);
    QTest::keyClick(memo, Qt::Key_Down);
    QTest::keyClick(memo, Qt::Key_Home);
    // Two steps down from the first line lead to the third, which begins with "Orvo". Whether the
    // jump by a word takes the following blank as well is left open, hence the trimming in the
    // check.
    QTest::keyClick(memo, Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(memo->selectedBytes().trimmed(), QByteArray("Orvo"));

    // The mouse selects too: a double click takes the word under the pointer.
    memo->setCaret(1);
    // With the caret after the first letter, its rectangle gives a point inside the first word,
    // whatever widths the font has.
    const QRect firstWord = memo->caretRect();
    memo->setCaret(memo->document().length());
    QTest::mouseDClick(memo->viewport(), Qt::LeftButton, {}, firstWord.center());
    QCOMPARE(memo->selectedBytes(), QByteArray("Orvo"));
    QTest::keySequence(memo, QKeySequence::Copy);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("Orvo"));
    QCOMPARE(memo->document().bytes(0, 18), QByteArray("Orvo IDE v. 0.125 "));
}

void AboutTest::contextMenuOffersOnlyCopyAndSelectAll()
{
    showAbout();
    TextView *memo = About->Memo1;
    memo->selectAll();
    std::unique_ptr<QMenu> menu(memo->createStandardContextMenu());
    QStringList offered;
    for (QAction *action : menu->actions()) {
        // Separators and hidden actions are nothing the user can choose. Object names are
        // collected instead of captions, so the wording does not matter, but the order does.
        if (!action->isSeparator() && action->isVisible())
            offered << action->objectName();
    }
    QCOMPARE(offered, QStringList({QStringLiteral("edit-copy"), QStringLiteral("select-all")}));
    // Copying is enabled only because selectAll ran before the menu was created.
    QVERIFY(menu->findChild<QAction *>(QStringLiteral("edit-copy"))->isEnabled());
}

void AboutTest::selectionHiddenWithoutFocus()
{
    showAbout();
    TextView *memo = About->Memo1;
    About->Button1->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), About->Button1);
    // The reference for the whole test: a hidden selection must leave every pixel of the memo as
    // it is here.
    const QImage unselected = memo->grab().toImage();
    memo->selectAll();
    QCOMPARE(memo->grab().toImage(), unselected);

    memo->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), memo);
    QVERIFY(memo->grab().toImage() != unselected);

    // Also while another window is active, the selection stays hidden.
    Main->activateWindow();
    QTRY_VERIFY(Main->isActiveWindow());
    // Shows that the selection still exists and is merely not painted; a lost selection would give
    // the same picture.
    QVERIFY(memo->hasSelection());
    QCOMPARE(memo->grab().toImage(), unselected);
}

void AboutTest::noScrollBarsEver()
{
    showAbout();
    TextView *memo = About->Memo1;
    memo->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), memo);
    QTest::keyClick(memo, Qt::Key_End, Qt::ControlModifier);
    QVERIFY(!memo->verticalScrollBar()->isVisible());
    QVERIFY(!memo->horizontalScrollBar()->isVisible());
    // The text is taller than the memo: the caret keys still scroll it.
    QVERIFY(memo->verticalScrollBar()->value() > 0);
    // Scrolling must follow the caret, since without visible bars the user has no other sign of
    // where it is.
    QVERIFY(memo->viewport()->rect().contains(memo->caretRect()));
    QTest::keyClick(memo, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(memo->verticalScrollBar()->value(), 0);
    QVERIFY(!memo->verticalScrollBar()->isVisible());
}

void AboutTest::okeyHidesTheWindow()
{
    showAbout();
    // A QPointer turns null when its object is destroyed, so it tells hiding from deleting.
    const QPointer<QWidget> kept = About;
    QTest::mouseClick(About->Button1, Qt::LeftButton);
    QVERIFY(!About->isVisible());
    QVERIFY(kept); // kept for the next showing
    QVERIFY(Main->isVisible());
    // TAbout::passActivationOn tries the main window first and prefers windows that do not stay on
    // top. The activation itself arrives later, hence the repeated check.
    QTRY_VERIFY(Main->isActiveWindow());

    // Shown again, it is the same window.
    TAbout *first = About;
    showAbout();
    QCOMPARE(About, first);
}

// Closing the native window sends the close event to TAbout::closeEvent, the same place that
// Button1Click reaches through close().
void AboutTest::closeRequestHidesTheWindow()
{
    showAbout();
    const QByteArray text = About->Memo1->document().text();
    About->Memo1->setFocus();
    About->Memo1->setCaret(text.size());
    // The window system's close request: the close box, Alt+F4, the system menu.
    QVERIFY(About->windowHandle()->close());
    QVERIFY(!About->isVisible());
    QVERIFY(Main->isVisible());
    QTRY_VERIFY(Main->isActiveWindow());

    showAbout();
    QCOMPARE(About->Memo1->document().text(), text);
    QCOMPARE(About->Memo1->caret(), text.size()); // its state is kept
}

void AboutTest::keysOnTheWindow_data()
{
    QTest::addColumn<bool>("onButton");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("closes");
    QTest::newRow("Enter on Okey!") << true << int(Qt::Key_Return) << true;
    QTest::newRow("keypad Enter on Okey!") << true << int(Qt::Key_Enter) << true;
    QTest::newRow("Space on Okey!") << true << int(Qt::Key_Space) << true;
    QTest::newRow("Esc on Okey!") << true << int(Qt::Key_Escape) << false;
    QTest::newRow("Enter in the memo") << false << int(Qt::Key_Return) << false;
    QTest::newRow("keypad Enter in the memo") << false << int(Qt::Key_Enter) << false;
    QTest::newRow("Space in the memo") << false << int(Qt::Key_Space) << false;
    QTest::newRow("Esc in the memo") << false << int(Qt::Key_Escape) << false;
}

void AboutTest::keysOnTheWindow()
{
    QFETCH(bool, onButton);
    QFETCH(int, key);
    QFETCH(bool, closes);
    showAbout();
    QWidget *target = onButton ? static_cast<QWidget *>(About->Button1) : About->Memo1;
    target->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), target);
    QSignalSpy clicked(About->Button1, &QPushButton::clicked);
    // Sends press and release; Space clicks a button only on the release.
    QTest::keyClick(target, Qt::Key(key));
    // Counting the clicks shows that a closing key works through the button, exactly once, and
    // that the other keys do not press it.
    QCOMPARE(clicked.size(), closes ? 1 : 0);
    QCOMPARE(About->isVisible(), !closes);
}

void AboutTest::focusAtFirstActivation()
{
    showAbout();
    QTRY_COMPARE(QApplication::focusWidget(), About->Button1);
    // The window's own record of its focus control, kept even while another window is active,
    // whereas the application's focus widget exists only in the active one.
    QCOMPARE(About->focusWidget(), About->Button1);
}

void AboutTest::focusMoves_data()
{
    QTest::addColumn<bool>("fromButton");
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<bool>("toButton");
    const Qt::KeyboardModifiers none;
    // The pictures take no focus, so the button and the memo are the only stops, and Tab and
    // Shift+Tab both lead to the other one.
    QTest::newRow("Tab on Okey!") << true << int(Qt::Key_Tab) << none << false;
    QTest::newRow("Shift+Tab on Okey!")
        << true << int(Qt::Key_Backtab) << Qt::KeyboardModifiers(Qt::ShiftModifier) << false;
    // On a button the arrow keys move the focus; in the memo, as the last rows expect, they move
    // the caret and the focus stays.
    QTest::newRow("Left on Okey!") << true << int(Qt::Key_Left) << none << false;
    QTest::newRow("Right on Okey!") << true << int(Qt::Key_Right) << none << false;
    QTest::newRow("Up on Okey!") << true << int(Qt::Key_Up) << none << false;
    QTest::newRow("Down on Okey!") << true << int(Qt::Key_Down) << none << false;
    QTest::newRow("Tab in the memo") << false << int(Qt::Key_Tab) << none << true;
    QTest::newRow("Shift+Tab in the memo")
        << false << int(Qt::Key_Backtab) << Qt::KeyboardModifiers(Qt::ShiftModifier) << true;
    QTest::newRow("Down in the memo") << false << int(Qt::Key_Down) << none << false;
    QTest::newRow("Left in the memo") << false << int(Qt::Key_Left) << none << false;
}

void AboutTest::focusMoves()
{
    QFETCH(bool, fromButton);
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(bool, toButton);
    showAbout();
    QWidget *from = fromButton ? static_cast<QWidget *>(About->Button1) : About->Memo1;
    QWidget *to = toButton ? static_cast<QWidget *>(About->Button1) : About->Memo1;
    from->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), from);
    const QByteArray text = About->Memo1->document().text();
    QTest::keyClick(from, Qt::Key(key), modifiers);
    QCOMPARE(QApplication::focusWidget(), to);
    QCOMPARE(About->Memo1->document().text(), text);
    QVERIFY(About->isVisible());
}

void AboutTest::focusComesBackLater()
{
    showAbout();
    QTRY_COMPARE(QApplication::focusWidget(), About->Button1);
    QTest::keyClick(About->Button1, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), About->Memo1);

    // Another window is activated and then About again.
    Main->activateWindow();
    QTRY_COMPARE(QApplication::focusWidget(), Main->Memo1);
    showAbout();
    QTRY_COMPARE(QApplication::focusWidget(), About->Memo1);

    // Closed with the focus in the memo and shown again.
    About->close();
    QTRY_VERIFY(!About->isVisible());
    showAbout();
    QTRY_COMPARE(QApplication::focusWidget(), About->Memo1);
}

void AboutTest::centredOnlyAtTheFirstShowing()
{
    showAbout();
    // The whole screen counts, panels included, and the window's size is taken with its frame. On
    // 1920 x 1080 a frame of 401 x 340 goes to (759,370); one larger than the screen starts at the
    // screen's edge.
    const QRect screen = About->screen()->geometry();
    const QSize outer = About->frameGeometry().size();
    QTRY_COMPARE(About->frameGeometry().topLeft(),
                 screen.topLeft() + QPoint(std::max(0, (screen.width() - outer.width()) / 2),
                                           std::max(0, (screen.height() - outer.height()) / 2)));

    // An uneven shift in both directions, so that centring again could not lead to the same place.
    const QPoint moved = About->pos() + QPoint(37, -21);
    About->move(moved);
    QTRY_COMPARE(About->pos(), moved);
    About->Button1->click();
    QVERIFY(!About->isVisible());
    showAbout();
    // The constructor asks for later showings to follow the active monitor; as long as that is the
    // same one, the place chosen by the user must stay.
    QCOMPARE(About->pos(), moved);

    // Shown while visible: only brought to the front, not moved.
    Main->activateWindow();
    QTRY_VERIFY(Main->isActiveWindow());
    showAbout();
    QCOMPARE(About->pos(), moved);
}

void AboutTest::minimisesWithTheMainWindow()
{
    showAbout();
    Main->showMinimized();
    // About is hidden through Program::followMainWindow, called in its constructor, and only after
    // the window system has reported the change, so the check is repeated until it holds.
    QTRY_VERIFY(!About->isVisible());
    Main->showNormal();
    // Restoring the main window alone must bring About back; the test does not use the menu item
    // again.
    QTRY_VERIFY(About->isVisible());
    QCOMPARE(About->size(), QSize(399, 308));
}

ORVO_TEST_MAIN(AboutTest)
#include "About_test.moc"
