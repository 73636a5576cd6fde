// Tests of the editor's byte document without any view: every operation at
// its edges against the reference model, the same edit script over several
// piece sizes, the undo history, the change reports and the capacity rule.
// Every test runs once with each way of counting bytes (plain, SSE2, AVX2),
// since a processor runs only the fastest one it has. The random seed is
// printed, and ORVO_TEST_SEED sets it.
#include "Require.h"
#include "TextCharacterModel.h"

#include <editor/text/ByteCounting.h>
#include <editor/text/TextDocument.h>

#include <QRandomGenerator>
#include <QTest>

#include <vector>

namespace {

// N counts the zero that ends the literal, so N - 1 keeps exactly the written bytes, inner zeros
// included: "a\0b" has N = 4 and gives three bytes. A QByteArray made from the bare pointer would
// stop at the first zero and hold only "a".
template <qsizetype N> QByteArray bytes(const char (&text)[N])
{
    return QByteArray(text, N - 1);
}

// The piece sizes every case runs with: a byte per piece, pieces shorter than
// the longest character, and the size the editor uses.
const std::vector<qint64> pieceSizes = {1, 2, 3, 5, 64, TextDocument::defaultPieceSize};

// Compares every answer of the document with the model's; the first
// difference, or an empty text.
QByteArray differenceFromModel(const TextDocument &document, const QByteArray &model)
{
    // The invariants come first: a broken inner structure is then named by its own message instead
    // of by whichever answer it happens to spoil.
    const QByteArray invariants = document.checkInvariants();
    if (!invariants.isEmpty())
        return invariants;
    // Printed in hex because the texts hold zeros, control characters and bytes that are not
    // UTF-8, which a message could not show.
    if (document.text() != model)
        return "text " + document.text().toHex(' ') + " instead of " + model.toHex(' ');
    if (document.length() != model.size() || document.lineCount() != TextModel::lineCount(model) ||
        document.utf16Length() != TextModel::utf16Length(model))
        return "length, line count or UTF-16 length";
    // Runs from one line before the first to one past the last, so the answers for line numbers
    // that do not exist are compared too. For a text of two lines it asks about -1, 0, 1 and 2.
    for (qint64 line = -1; line <= document.lineCount(); ++line) {
        if (document.lineStart(line) != TextModel::lineStart(model, line))
            return "start of line " + QByteArray::number(line);
    }
    // The end of the text is included, as it is a position where the caret can stand and an edit
    // can begin.
    for (qint64 offset = 0; offset <= model.size(); ++offset) {
        if (document.lineOf(offset) != TextModel::lineOf(model, offset))
            return "line of offset " + QByteArray::number(offset);
        if (document.utf16Of(offset) != TextModel::utf16Of(model, offset))
            return "UTF-16 position of offset " + QByteArray::number(offset);
        if (document.characterStart(offset) != TextModel::characterStart(model, offset) ||
            document.cutsCharacter(offset) != TextModel::cutsCharacter(model, offset))
            return "character start of offset " + QByteArray::number(offset);
        if (document.isCrLfAt(offset) != TextModel::isCrLfAt(model, offset))
            return "CR LF at offset " + QByteArray::number(offset);
        if (document.nextLineStart(offset) != TextModel::nextLineStart(model, offset))
            return "next line start of offset " + QByteArray::number(offset);
        // Each offset serves once as the start of a range and once as its end, so at either end of
        // the text one of the two ranges is empty.
        if (document.isPlainAscii(offset, model.size()) !=
                TextModel::isPlainAscii(model, offset, model.size()) ||
            document.isPlainAscii(0, offset) != TextModel::isPlainAscii(model, 0, offset))
            return "plain ASCII around offset " + QByteArray::number(offset);
    }
    // Outside the text too.
    for (const qint64 offset : {qint64(-2), qint64(-1), qint64(model.size() + 1)}) {
        // Out here characterStart() and nextLineStart() must agree with the model, which clamps,
        // while the two yes-or-no questions must plainly answer no. For "ab\ncd" an offset of -2
        // gives character start 0 and next line start 3, and an offset of 6 gives 5 for both.
        if (document.characterStart(offset) != TextModel::characterStart(model, offset) ||
            document.cutsCharacter(offset) || document.isCrLfAt(offset) ||
            document.nextLineStart(offset) != TextModel::nextLineStart(model, offset))
            return "character or line answers outside the text, at " + QByteArray::number(offset);
    }
    // One position beyond each end of the text is asked for as well, as with the lines above.
    for (qint64 position = -1; position <= document.utf16Length() + 1; ++position) {
        if (document.offsetOfUtf16(position) != TextModel::offsetOfUtf16(model, position))
            return "offset of UTF-16 position " + QByteArray::number(position);
    }
    // An empty result means equal. Callers test it with isEmpty() and use any other value as the
    // failure message.
    return {};
}

// Joins one to three random pieces that are awkward next to each other or next to the text around
// them: "\xE2" followed by "\x82\xAC" becomes a whole three-byte character, and "\r" followed by
// "\n" becomes a single line break. No piece is empty, so the result never is either.
QByteArray hostileBytes(QRandomGenerator &random)
{
    // The zero byte needs bytes(): a plain literal would turn into an empty array here, and the
    // result could then be empty.
    static const QByteArray pieces[] = {
        "a",
        "xyz",
        "\r",
        "\n",
        "\r\n",
        bytes("\0"),
        "\t",
        "\xE2\x82\xAC",
        "\xE2",
        "\x82\xAC",
        "\xF0\x9F\x98\x80",
        "\xF0\x9F",
        "\x98\x80",
        "\xC3\xA9",
        "\xC3",
        "\xA9",
        "\xFF",
        "\xC0\x80",
        "\xED\xA0\x80",
        "\x7F",
    };
    QByteArray result;
    // The upper bound is exclusive, so this draws 1, 2 or 3.
    const int count = random.bounded(1, 4);
    for (int i = 0; i < count; ++i)
        result += pieces[random.bounded(int(std::size(pieces)))];
    return result;
}

// The seed of a random test: ORVO_TEST_SEED when it is set, a new one
// otherwise; printed either way, so that a failure can be run again.
quint32 testSeed()
{
    // An unset variable reads as an empty array, which toUInt() rejects, as it does text that is
    // not a number or does not fit 32 bits. In all these cases the flag stays false and a new seed
    // is drawn.
    bool fromEnvironment = false;
    const quint32 seed = qgetenv("ORVO_TEST_SEED").toUInt(&fromEnvironment);
    const quint32 used = fromEnvironment ? seed : QRandomGenerator::global()->generate();
    qInfo("seed %u (set ORVO_TEST_SEED to repeat)", used);
    return used;
}

// A copy of the four values of a TextDocument::Change, kept by the listeners so that the sequence
// of changes can be compared once the edits are done. The defaulted comparison takes all four
// fields, so a wrong revision alone makes two reports differ.
struct Report
{
    qint64 offset;
    qint64 removed;
    qint64 inserted;
    quint64 revision;
    bool operator==(const Report &) const = default;
};

} // namespace

// Qt Test runs the private slots. A slot whose name ends in _data fills the table for the slot of
// the same name, which then runs once per row. init() and cleanup() run around each of these runs,
// so every row starts with the chosen way of counting set. Each test builds its own documents, so
// the forced way of counting is the only state that init() changes for them.
class TextDocumentTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data();
    void init();
    void cleanup();

    void edits_data();
    void edits();
    void sameScriptOverPieceSizes();
    void longRunsOfCharacters();
    void loadKeepsTheBytes();
    void chunks();
    void capacityArithmetic_data();
    void capacityArithmetic();
    void editPastCapacityIsRefusedWhole();
    void outsideRangesAreRefused();
    void undoSteps_data();
    void undoSteps();
    void undoKeepsCaretRange();
    void changeReports();
    void changesAreAnnouncedBeforeTheyHappen();
    void plainAscii_data();
    void plainAscii();
    void characterQuestions_data();
    void characterQuestions();
};

// The rows made here are global: Qt Test repeats every test function, with all its own rows, for
// each of them. init() reads the two columns.
void TextDocumentTest::initTestCase_data()
{
    using ByteCounting::Path;
    QTest::addColumn<Path>("path");
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("plain") << Path::Plain << QByteArray("the plain scan");
    QTest::newRow("SSE2") << Path::Sse2 << QByteArray("SSE2");
    QTest::newRow("AVX2") << Path::Avx2 << QByteArray("AVX2");
}

void TextDocumentTest::init()
{
    // The global row is fetched here rather than in the tests, which therefore need not know which
    // way of counting they run with.
    QFETCH_GLOBAL(ByteCounting::Path, path);
    QFETCH_GLOBAL(QByteArray, name);
    // Whether this way can be used at all is asked before it is forced, so that a missing
    // instruction set is reported by name and not as a failure of forcePath().
    ORVO_REQUIRE(ByteCounting::hasPath(path),
                 "this processor or build cannot count bytes with " + name);
    QVERIFY(ByteCounting::forcePath(path));
}

void TextDocumentTest::cleanup()
{
    // The choice is made through ByteCounting itself and not through a document, so it would
    // outlive the test. Qt Test calls this slot even when the test function returned early at a
    // failed check.
    ByteCounting::forcePath(ByteCounting::bestPath());
}

// Each row is a text and one replacement in it, chosen so that the edit creates, splits or joins a
// line break or a UTF-8 sequence. The numbers carry the ll suffix because a streamed value must
// have exactly the type of its column, and qint64 is long long.
void TextDocumentTest::edits_data()
{
    QTest::addColumn<QByteArray>("initial");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<qint64>("removed");
    QTest::addColumn<QByteArray>("inserted");

    QTest::newRow("into an empty text") << QByteArray() << 0ll << 0ll << QByteArray("ab\r\ncd");
    QTest::newRow("erase all") << QByteArray("ab\r\ncd") << 0ll << 6ll << QByteArray();
    QTest::newRow("at the start") << QByteArray("line\r\n") << 0ll << 0ll << QByteArray("x\r\n");
    QTest::newRow("at the end") << QByteArray("line\r\n") << 6ll << 0ll << QByteArray("\r");
    // "a\nb" becomes "a\r\nb". The number of lines stays two, since the new CR only lengthens the
    // break that was there. Counting breaks in the inserted bytes alone would give three.
    QTest::newRow("a CR before an LF") << QByteArray("a\nb") << 1ll << 0ll << QByteArray("\r");
    QTest::newRow("an LF after a CR") << QByteArray("a\rb") << 2ll << 0ll << QByteArray("\n");
    // The edit splits one break into two: "a\rx\nb" has three lines where the text had two.
    QTest::newRow("inside a CR LF") << QByteArray("a\r\nb") << 2ll << 0ll << QByteArray("x");
    // The result is "a\r\r\n\nb". The old CR and the old LF now stand alone on either side of a
    // new CR LF, which makes three breaks and four lines.
    QTest::newRow("CR LF inside a CR LF")
        << QByteArray("a\r\nb") << 2ll << 0ll << QByteArray("\r\n");
    QTest::newRow("erase half a CR LF") << QByteArray("a\r\nb") << 1ll << 1ll << QByteArray();
    // Taking out the x brings CR and LF together, so two breaks become one although no break byte
    // was erased.
    QTest::newRow("erase joins a CR LF") << QByteArray("a\rx\nb") << 2ll << 1ll << QByteArray();
    QTest::newRow("inside a 3-byte sequence")
        << QByteArray("a\xE2\x82\xAC") << 2ll << 0ll << QByteArray("x");
    QTest::newRow("inside a 4-byte sequence")
        << QByteArray("\xF0\x9F\x98\x80z") << 1ll << 0ll << QByteArray("\r\n");
    QTest::newRow("completes a sequence")
        << QByteArray("a\xE2|\xAC") << 2ll << 0ll << QByteArray("\x82");
    // Erasing "xy" leaves E2 82 AC, a whole character made of bytes that were all invalid before.
    // The erased bytes alone do not tell how the UTF-16 length changes.
    QTest::newRow("erase joins a sequence")
        << QByteArray("\xE2xy\x82\xAC") << 1ll << 2ll << QByteArray();
    // Leaves F0 9F 80, a four-byte sequence that lacks a byte, so no valid character remains.
    QTest::newRow("erase cuts a sequence")
        << QByteArray("\xF0\x9F\x98\x80") << 2ll << 1ll << QByteArray();
    // Removes A9, CR, LF and E2 and puts in A9 and CR, which gives C3 A9, CR, 82 AC. The first
    // character is whole again, the CR LF has become a lone CR, and the last two bytes have lost
    // their lead byte.
    QTest::newRow("replace across characters")
        << QByteArray("\xC3\xA9\r\n\xE2\x82\xAC") << 1ll << 4ll << QByteArray("\xA9\r");
    // The inserted bytes have the form of a four-byte sequence but would encode 0x110000, just
    // above the last code point of Unicode, so they do not count as a character.
    QTest::newRow("not UTF-8") << QByteArray("\xFF\xC0\x80\xED\xA0\x80") << 3ll << 1ll
                               << QByteArray("\xF4\x90\x80\x80");
    // The zero between CR and LF keeps them two separate breaks, so the result has three lines.
    // Code that took zero for the end of the text would lose everything after the "a".
    QTest::newRow("zero bytes") << bytes("a\0b") << 1ll << 1ll << bytes("\0\r\0\n\0");
    QTest::newRow("tab and DEL") << QByteArray("plain text") << 5ll << 0ll << QByteArray("\t\x7F");
}

void TextDocumentTest::edits()
{
    QFETCH(QByteArray, initial);
    QFETCH(qint64, offset);
    QFETCH(qint64, removed);
    QFETCH(QByteArray, inserted);
    QByteArray model = initial;
    // The model is a plain byte array given the same replacement. Everything else expected of the
    // document is worked out from these bytes.
    model.replace(offset, removed, inserted);

    for (const qint64 size : pieceSizes) {
        const QByteArray where = "piece size " + QByteArray::number(size) + ": ";
        TextDocument document(size);
        QVERIFY(document.load(initial));
        QVERIFY2(differenceFromModel(document, initial).isEmpty(),
                 where + differenceFromModel(document, initial));
        QVERIFY(document.replace(offset, removed, inserted));
        QVERIFY2(differenceFromModel(document, model).isEmpty(),
                 where + differenceFromModel(document, model));
        // Undo and redo go through the full comparison too, not just the text, since the line and
        // UTF-16 answers must also go back and forth with the bytes.
        QVERIFY(document.undo());
        QVERIFY2(differenceFromModel(document, initial).isEmpty(),
                 where + "after undo: " + differenceFromModel(document, initial));
        QVERIFY(document.redo());
        QVERIFY2(differenceFromModel(document, model).isEmpty(),
                 where + "after redo: " + differenceFromModel(document, model));
    }
}

// As KTextEditor's buffer test runs one script over several block sizes: the
// answers must not depend on where the pieces happen to end.
void TextDocumentTest::sameScriptOverPieceSizes()
{
    // Drawn once, outside the loop. Each piece size starts its own generator from this seed, and
    // the draws depend only on the model, so every size runs the same edits.
    const quint32 seed = testSeed();
    for (const qint64 size : pieceSizes) {
        QRandomGenerator random(seed);
        TextDocument document(size);
        QByteArray model = "first line\r\nsecond \xE2\x82\xAC line\r\n\r\nlast";
        QVERIFY(document.load(model));
        std::vector<QByteArray> history{model};
        for (int step = 0; step < 150; ++step) {
            // The bound is exclusive, hence the + 1 that lets an edit fall at the very end of the
            // text.
            const qint64 offset = random.bounded(int(model.size() + 1));
            // Up to six bytes, but never beyond the end of the text: two bytes before the end this
            // draws 0, 1 or 2, and at the end only 0.
            const qint64 removed =
                random.bounded(int(std::min<qint64>(model.size() - offset, 6) + 1));
            // One edit in three only erases. Without that the text would mostly grow, and few
            // sequences would be joined by an erasure.
            const QByteArray inserted =
                random.bounded(3) == 0 ? QByteArray() : hostileBytes(random);
            // Such an edit changes nothing and makes no undo step, so it must not enter the
            // history either, or the walk back below would expect one undo too many.
            if (removed == 0 && inserted.isEmpty())
                continue;
            QVERIFY(document.replace(offset, removed, inserted));
            model.replace(offset, removed, inserted);
            history.push_back(model);
            const QByteArray difference = differenceFromModel(document, model);
            QVERIFY2(difference.isEmpty(), "seed " + QByteArray::number(seed) + ", piece size " +
                                               QByteArray::number(size) + ", step " +
                                               QByteArray::number(step) + ": " + difference);
        }
        // The last entry is the text as it is now, so the walk starts at the one before it. With
        // the states A, B and C, the first undo must give B and the second A, after which nothing
        // may be left to undo.
        for (auto state = history.rbegin() + 1; state != history.rend(); ++state) {
            QVERIFY(document.undo());
            const QByteArray difference = differenceFromModel(document, *state);
            QVERIFY2(difference.isEmpty(), "seed " + QByteArray::number(seed) + ", piece size " +
                                               QByteArray::number(size) + ", undo: " + difference);
        }
        QVERIFY(!document.canUndo());
        // The loop ends when redo() has nothing more to give. The model still holds the text after
        // the last edit, so it is what the document must be back at.
        while (document.redo()) {
        }
        QCOMPARE(document.text(), model);
        QCOMPARE(document.checkInvariants(), QByteArray());
    }
}

// Runs longer than the sixteen bytes the scans take at once, with characters
// and CR LFs across every block boundary.
void TextDocumentTest::longRunsOfCharacters()
{
    const quint32 seed = testSeed();
    QRandomGenerator random(seed);
    for (int round = 0; round < 20; ++round) {
        QByteArray text;
        // Adds either 0 to 39 letters or a few hostile bytes until there are at least 600, so the
        // runs have irregular lengths and what follows them falls at shifting places in a
        // sixteen-byte block.
        while (text.size() < 600)
            text += random.bounded(2) ? QByteArray(random.bounded(40), 'a') : hostileBytes(random);
        for (const qint64 size : {qint64(100), TextDocument::defaultPieceSize}) {
            TextDocument document(size);
            QVERIFY(document.load(text));
            const QByteArray difference = differenceFromModel(document, text);
            QVERIFY2(difference.isEmpty(), "seed " + QByteArray::number(seed) + ": " + difference);
        }
    }
}

void TextDocumentTest::loadKeepsTheBytes()
{
    QByteArray loaded(100000, 'x');
    // Makes lines of 40 letters and a CR LF, 42 bytes each. The last CR goes to 99958, since the
    // next would be at 100000, which the condition rules out; so i + 1 always stays inside the
    // array.
    for (qsizetype i = 40; i < loaded.size(); i += 42) {
        loaded[i] = '\r';
        loaded[i + 1] = '\n';
    }
    TextDocument document(4096);
    QVERIFY(document.load(loaded));
    // The document reads the very bytes it was given: nothing was copied.
    const std::vector<QByteArrayView> chunks = document.chunks();
    QCOMPARE(chunks.front().data(), loaded.constData());
    QCOMPARE(chunks.back().data() + chunks.back().size(), loaded.constData() + loaded.size());
    QCOMPARE(document.lineCount(), TextModel::lineCount(loaded));
    QCOMPARE(document.lineStart(1000), TextModel::lineStart(loaded, 1000));
    QCOMPARE(document.lineOf(55555), TextModel::lineOf(loaded, 55555));
    QCOMPARE(document.checkInvariants(), QByteArray());

    // A new load replaces everything and forgets the history.
    QVERIFY(document.insert(5, "typed"));
    QVERIFY(document.load("new"));
    QCOMPARE(document.text(), QByteArray("new"));
    QVERIFY(!document.canUndo());
    QVERIFY(document.load(QByteArray()));
    QCOMPARE(document.length(), 0);
    // An empty text still has one line. Lines and UTF-16 positions past its end come out as offset
    // 0, the only offset there is.
    QCOMPARE(document.lineCount(), 1);
    QCOMPARE(document.lineStart(3), 0);
    QCOMPARE(document.offsetOfUtf16(2), 0);
}

void TextDocumentTest::chunks()
{
    TextDocument document(4);
    const QByteArray text = "0123456789\r\nabcdefghij";
    QVERIFY(document.load(text));
    // Goes into the middle of a piece of four bytes, so the walk must cross both loaded and
    // inserted bytes.
    QVERIFY(document.insert(5, "INSERTED"));
    const QByteArray model = QByteArray(text).insert(5, "INSERTED");
    for (qint64 from = 0; from <= model.size(); ++from) {
        for (qint64 to = from; to <= model.size(); ++to) {
            QByteArray joined;
            document.forEachChunk(from, to, [&joined](QByteArrayView chunk) {
                // Without this mark an empty chunk would add nothing to the joined text and go
                // unnoticed. It also means that an empty range, where from equals to, must call
                // the function not even once.
                if (chunk.isEmpty())
                    joined += "<empty chunk>";
                joined += chunk;
                return true;
            });
            QCOMPARE(joined, model.mid(from, to - from));
        }
    }
    int calls = 0;
    // Answers true to the first chunk and false to the second, so the walk must stop there, with
    // two calls in all.
    document.forEachChunk(0, model.size(), [&calls](QByteArrayView) { return ++calls < 2; });
    QCOMPARE(calls, 2);
}

void TextDocumentTest::capacityArithmetic_data()
{
    QTest::addColumn<qint64>("length");
    QTest::addColumn<qint64>("removed");
    QTest::addColumn<qint64>("inserted");
    QTest::addColumn<bool>("fits");
    const qint64 capacity = TextDocument::capacity;
    // Written out as a number because the rows below are built from the constant, and would hold
    // just as well if its value changed.
    QCOMPARE(capacity, qint64(2147483647));

    QTest::newRow("full, no change") << capacity << 0ll << 0ll << true;
    QTest::newRow("one byte short, one more") << capacity - 1 << 0ll << 1ll << true;
    QTest::newRow("full, one more") << capacity << 0ll << 1ll << false;
    // The removed bytes count as gone before the new ones come in, so a full document can still be
    // edited as long as it does not grow.
    QTest::newRow("full, one replaced") << capacity << 1ll << 1ll << true;
    QTest::newRow("full, one replaced by two") << capacity << 1ll << 2ll << false;
    QTest::newRow("2 GiB into nothing") << 0ll << 0ll << capacity + 1 << false;
    QTest::newRow("all replaced by all") << capacity << capacity << capacity << true;
    // Adding the length of 10 to this count would overflow 64 bits, and a wrapped, negative sum
    // would seem to fit. The answer must be no all the same.
    QTest::newRow("huge insert") << 10ll << 0ll << std::numeric_limits<qint64>::max() << false;
}

void TextDocumentTest::capacityArithmetic()
{
    QFETCH(qint64, length);
    QFETCH(qint64, removed);
    QFETCH(qint64, inserted);
    QFETCH(bool, fits);
    QCOMPARE(TextDocument::fits(length, removed, inserted), fits);
}

// The bytes of an edit past the capacity are never read: a view that claims
// 2 GiB over a few real bytes shows it, without 2 GiB of memory.
void TextDocumentTest::editPastCapacityIsRefusedWhole()
{
    TextDocument document;
    QVERIFY(document.load("abc\r\n"));
    // One edit that succeeds, so that the end of the test can tell its undo step from any that a
    // refused edit might leave.
    QVERIFY(document.insert(1, "x"));
    int reports = 0;
    document.addChangeListener([&reports](const TextDocument::Change &) { ++reports; });
    const quint64 revision = document.revision();
    const char few[4] = {};
    // The text is six bytes long, so this view has capacity - 5 bytes and an insertion would reach
    // capacity + 1, the smallest excess there can be.
    const QByteArrayView tooLong(few, TextDocument::capacity - document.length() + 1);

    QVERIFY(!document.insert(0, tooLong));
    // One byte goes and one more comes in than before, so the result would again be exactly one
    // byte over the capacity.
    QVERIFY(!document.replace(0, 1, QByteArrayView(few, tooLong.size() + 1)));
    // Typing may join the step before it, so the refusal is tried with this kind too: it must
    // neither add a step nor change the one that is there.
    QVERIFY(!document.insert(document.length(), tooLong, TextDocument::EditKind::Typing));
    QCOMPARE(document.text(), QByteArray("axbc\r\n"));
    QCOMPARE(document.revision(), revision);
    QCOMPARE(reports, 0);
    // A single undo must lead back to the loaded text and leave no other step, which shows that
    // the refused edits left nothing in the history.
    QVERIFY(document.undo());
    QCOMPARE(document.text(), QByteArray("abc\r\n"));
    QVERIFY(!document.canUndo());
}

void TextDocumentTest::outsideRangesAreRefused()
{
    TextDocument document;
    QVERIFY(document.load("abc"));
    QVERIFY(!document.insert(-1, "x"));
    QVERIFY(!document.insert(4, "x"));
    // The offset is inside the text but the range is not: it would end at 4, and the text has
    // three bytes.
    QVERIFY(!document.erase(2, 2));
    QVERIFY(!document.erase(-1, 1));
    QVERIFY(!document.replace(1, -1, "x"));
    QCOMPARE(document.text(), QByteArray("abc"));
    QVERIFY(!document.canUndo());
    // An edit that changes nothing makes no step.
    QVERIFY(document.insert(1, ""));
    // The offset at the end of the text is valid when nothing is removed, so this succeeds, unlike
    // the erasures above.
    QVERIFY(document.erase(3, 0));
    QVERIFY(!document.canUndo());
    // The load made revision 1. Neither a refused edit nor one that changes nothing may raise it,
    // as no listener would hear of a change.
    QCOMPARE(document.revision(), 1u);
}

// Each row: a script of edits, then how many undo steps it makes. An edit is
// "t" (typing), "e" (erasing) or "o" (other), an offset, a count to erase and
// the bytes, in which \r and \n stand for CR and LF; "|" breaks typing or
// erasing, "(" and ")" group.
void TextDocumentTest::undoSteps_data()
{
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QByteArray>("initial");
    QTest::addColumn<QByteArray>("final");
    QTest::addColumn<int>("steps");

    QTest::newRow("typing merges")
        << QStringList{"t 0 0 a", "t 1 0 b", "t 2 0 c"} << QByteArray() << QByteArray("abc") << 1;
    // The changes of kind draw the borders: "a" and "b" are one step, the two erasures another and
    // "z" the third.
    QTest::newRow("erasing after typing, and typing after erasing, are steps of their own")
        << QStringList{"t 0 0 a", "t 1 0 b", "e 1 1 ", "e 0 1 ", "t 0 0 z"} << QByteArray()
        << QByteArray("z") << 3;
    // Each erasure ends where the one before it began, at 3 and then at 2, which is what marks a
    // run of Backspaces. For Deletes, in the next row, the offset stays the same instead.
    QTest::newRow("Backspaces join")
        << QStringList{"e 3 1 ", "e 2 1 ", "e 1 1 "} << QByteArray("abcd") << QByteArray("a") << 1;
    QTest::newRow("Deletes join") << QStringList{"e 0 1 ", "e 0 1 "} << QByteArray("abcd")
                                  << QByteArray("cd") << 1;
    QTest::newRow("Backspace then Delete join")
        << QStringList{"e 2 1 ", "e 2 1 "} << QByteArray("abcd") << QByteArray("ab") << 1;
    // The second erasure neither ends nor starts at offset 3, where the first one was, so the two
    // do not belong together.
    QTest::newRow("erasing elsewhere is a new step")
        << QStringList{"e 3 1 ", "e 0 1 "} << QByteArray("abcd") << QByteArray("bc") << 2;
    // The same erasures would join if nothing stood between them. Only the break makes them two
    // steps.
    QTest::newRow("a moved caret ends erasing")
        << QStringList{"e 3 1 ", "|", "e 2 1 "} << QByteArray("abcd") << QByteArray("ab") << 2;
    // The first erasure takes the whole word as kind Other, so the next one does not join it,
    // although it ends exactly where the first began. The last two are both of kind Erasing and
    // join each other.
    QTest::newRow("erasing after a word erase is a new step")
        << QStringList{"o 4 3 ", "e 3 1 ", "e 2 1 "} << QByteArray("one two") << QByteArray("on")
        << 2;
    QTest::newRow("erasing never joins a group")
        << QStringList{"(", "e 3 1 ", ")", "e 2 1 "} << QByteArray("abcd") << QByteArray("ab") << 2;
    QTest::newRow("typing elsewhere is a new step")
        << QStringList{"t 0 0 a", "t 1 0 b", "t 0 0 c"} << QByteArray() << QByteArray("cab") << 2;
    QTest::newRow("a moved caret ends typing")
        << QStringList{"t 0 0 a", "|", "t 1 0 b"} << QByteArray() << QByteArray("ab") << 2;
    // The paste does not join the typed "a", but the "b" typed right after the paste joins the
    // paste: the steps are "a" and "pastedb".
    QTest::newRow("typing goes on in the step of a paste before it")
        << QStringList{"t 0 0 a", "o 1 0 pasted", "t 7 0 b"} << QByteArray()
        << QByteArray("apastedb") << 2;
    QTest::newRow("typing after a paste that ends a line is a new step")
        << QStringList{"o 0 0 x\\n", "t 2 0 b"} << QByteArray() << QByteArray("x\nb") << 2;
    QTest::newRow("Enter is a step of its own") << QStringList{"t 0 0 a", "t 1 0 \\r\\n", "t 3 0 b"}
                                                << QByteArray() << QByteArray("a\r\nb") << 3;
    // Typing that also replaces bytes can begin a step that further typing joins. Compare the next
    // row, where an edit that only removes is not joined.
    QTest::newRow("typing over a selection goes on")
        << QStringList{"t 0 1 x", "t 1 0 y"} << QByteArray("c") << QByteArray("xy") << 1;
    QTest::newRow("typing after a cut is a new step")
        << QStringList{"o 0 1 ", "t 0 0 z"} << QByteArray("ab") << QByteArray("zb") << 2;
    QTest::newRow("each paste a step")
        << QStringList{"o 0 0 x", "o 1 0 y"} << QByteArray() << QByteArray("xy") << 2;
    QTest::newRow("cut and delete")
        << QStringList{"o 0 2 ", "o 1 1 "} << QByteArray("abcd") << QByteArray("c") << 2;
    // The offsets are those at the time of each edit. As every replacement is as long as what it
    // replaces, they stay at 0, 2 and 4.
    QTest::newRow("replace-all is one step")
        << QStringList{"(", "o 0 1 X", "o 2 1 X", "o 4 1 X", ")"} << QByteArray("a a a")
        << QByteArray("X X X") << 1;
    // The inner ")" must not end the outer step: the Z after it still belongs to the group, and
    // only the "-" after the last ")" makes the second step.
    QTest::newRow("nested groups")
        << QStringList{"(", "o 0 1 X", "(", "t 1 0 Y", ")", "o 3 0 Z", ")", "o 0 0 -"}
        << QByteArray("abc") << QByteArray("-XYbZc") << 2;
    // The "b" follows the "a" directly and would join it in plain typing, but a closed group takes
    // in nothing more.
    QTest::newRow("typing after a group")
        << QStringList{"(", "t 0 0 a", ")", "t 1 0 b"} << QByteArray() << QByteArray("ab") << 2;
}

void TextDocumentTest::undoSteps()
{
    QFETCH(QStringList, script);
    QFETCH(QByteArray, initial);
    QFETCH(QByteArray, final);
    QFETCH(int, steps);

    TextDocument document;
    QVERIFY(document.load(initial));
    for (const QString &line : script) {
        if (line == "|") {
            document.breakTyping();
        } else if (line == "(") {
            document.beginStep();
        } else if (line == ")") {
            document.endStep();
        } else {
            // There must be four parts, since parts[3] is read below. That is why a script line
            // that only erases ends in a space: "e 3 1 " splits into "e", "3", "1" and an empty
            // text.
            const QStringList parts = line.split(' ');
            const auto kind = parts[0] == "t"   ? TextDocument::EditKind::Typing
                              : parts[0] == "e" ? TextDocument::EditKind::Erasing
                                                : TextDocument::EditKind::Other;
            // The script holds a backslash and a letter, two characters, which become one byte
            // here. A space cannot be inserted this way, as the line is split at spaces.
            const QByteArray bytes = parts[3].toUtf8().replace("\\r", "\r").replace("\\n", "\n");
            QVERIFY(document.replace(parts[1].toLongLong(), parts[2].toLongLong(), bytes, kind));
        }
    }
    QCOMPARE(document.text(), final);
    int undone = 0;
    // Counts until undo() returns nothing. The number found, and not only the text reached, shows
    // how the edits were grouped.
    while (document.undo())
        ++undone;
    QCOMPARE(undone, steps);
    QCOMPARE(document.text(), initial);
    int redone = 0;
    while (document.redo())
        ++redone;
    QCOMPARE(redone, steps);
    QCOMPARE(document.text(), final);
}

void TextDocumentTest::undoKeepsCaretRange()
{
    TextDocument document;
    QVERIFY(document.load("0123456789"));
    QVERIFY(document.erase(2, 3));
    auto range = document.undo();
    QVERIFY(range);
    // Undo gives the range of the bytes it brought back, here the three at 2 to 5. Redo takes them
    // out again, so its range is empty and lies where they were.
    QCOMPARE(range->from, 2);
    QCOMPARE(range->to, 5);
    range = document.redo();
    QVERIFY(range);
    QCOMPARE(range->from, 2);
    QCOMPARE(range->to, 2);

    document.beginStep();
    QVERIFY(document.replace(0, 1, "AB"));
    // The offset counts in the text after the first replacement, "AB156789", where 7 is the last
    // byte.
    QVERIFY(document.replace(7, 1, "CD"));
    document.endStep();
    QCOMPARE(document.text(), QByteArray("AB15678CD"));
    range = document.undo();
    QVERIFY(range);
    QCOMPARE(document.text(), QByteArray("0156789"));
    // One range for the whole step, in the text as restored: from the first byte, which the first
    // edit had replaced, to the end of the seventh, which the second had.
    QCOMPARE(range->from, 0);
    QCOMPARE(range->to, 7);

    // A new edit forgets what could be redone.
    QVERIFY(document.insert(0, "x"));
    QVERIFY(!document.canRedo());
    QVERIFY(!document.redo());
}

void TextDocumentTest::changeReports()
{
    TextDocument document;
    std::vector<Report> reports;
    // Added before the first load, so that the load is reported as well, as a change from an empty
    // text.
    const int id = document.addChangeListener([&](const TextDocument::Change &change) {
        reports.push_back({change.offset, change.removed, change.inserted, change.revision});
        // The listener sees the text as it is after the change.
        QCOMPARE(document.revision(), change.revision);
    });
    int others = 0;
    document.addChangeListener([&others](const TextDocument::Change &) { ++others; });

    QVERIFY(document.load("hello\r\nworld"));
    QVERIFY(document.insert(5, ","));
    QVERIFY(document.erase(0, 1));
    QVERIFY(document.replace(0, 4, "J"));
    QVERIFY(document.undo());
    QVERIFY(document.redo());
    QVERIFY(document.load("x"));
    // Undo and redo are changes like any other and raise the revision instead of going back to an
    // old one. The undo of {0, 4, 1} is reported as {0, 1, 4}, with the counts swapped, and the
    // last load replaces the nine bytes of "J,\r\nworld" by one.
    const std::vector<Report> expected = {
        {0, 0, 12, 1}, {5, 0, 1, 2}, {0, 1, 0, 3}, {0, 4, 1, 4},
        {0, 1, 4, 5},  {0, 4, 1, 6}, {0, 9, 1, 7},
    };
    // The sizes are compared first, since the loop below reads both lists by the same index.
    QCOMPARE(reports.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        QVERIFY2(reports[i] == expected[i], qPrintable(QString::number(i)));
    QCOMPARE(others, 7);

    document.removeChangeListener(id);
    // Only the listener that is left may hear of this one, so its count goes on to 8 while the
    // reports stay as they were.
    QVERIFY(document.insert(0, "y"));
    QCOMPARE(reports.size(), expected.size());
    QCOMPARE(others, 8);
    QCOMPARE(document.revision(), 8u);
}

// Screen readers are told which text went, so a listener must still find
// the removed bytes in the document, before undo and redo too.
void TextDocumentTest::changesAreAnnouncedBeforeTheyHappen()
{
    // With pieces of three bytes the four bytes of "ello" cannot lie in one piece, so reading them
    // in the listener has to cross a piece border.
    TextDocument document(3);
    std::vector<Report> announced;
    std::vector<QByteArray> going;
    const int id = document.addBeforeChangeListener([&](const TextDocument::Change &change) {
        announced.push_back({change.offset, change.removed, change.inserted, change.revision});
        // Reads the range out of the document during the call. If the edit had already been made,
        // other bytes would stand there.
        going.push_back(document.bytes(change.offset, change.offset + change.removed));
        QCOMPARE(document.revision() + 1, change.revision);
    });
    std::vector<Report> reported;
    document.addChangeListener([&reported](const TextDocument::Change &change) {
        reported.push_back({change.offset, change.removed, change.inserted, change.revision});
    });

    QVERIFY(document.load("hello\r\nworld"));
    QVERIFY(document.insert(5, ","));
    QVERIFY(document.erase(0, 1));
    QVERIFY(document.replace(0, 4, "J"));
    // A refused edit must not be announced either, so it has no entry in the lists below.
    QVERIFY(!document.erase(3, 100));
    QVERIFY(document.undo());
    QVERIFY(document.redo());
    QVERIFY(document.load("x"));
    // One entry for each change that was made, in order: the first load and the insertion remove
    // nothing, the undo removes the "J" it takes back, and the last load removes the whole text.
    const std::vector<QByteArray> expectedGoing = {
        "", "", "h", "ello", "J", "ello", "J,\r\nworld",
    };
    QCOMPARE(going, expectedGoing);
    // What was announced must match what was then reported in every field, including the revision,
    // which the document had not yet reached at the time of the announcement.
    QVERIFY(announced == reported);

    document.removeChangeListener(id);
    QVERIFY(document.insert(0, "y"));
    QCOMPARE(going.size(), expectedGoing.size());
    QCOMPARE(reported.size(), expectedGoing.size() + 1);
}

// Plain means printable ASCII together with CR and LF. A tab, a zero, an escape, DEL or a byte
// above 0x7F anywhere in the range makes the answer no.
void TextDocumentTest::plainAscii_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("plain");
    QTest::newRow("empty") << QByteArray() << true;
    QTest::newRow("script line") << QByteArray("print \"x\" ~ 1\r\n") << true;
    QTest::newRow("lone CR and LF") << QByteArray("a\rb\nc") << true;
    QTest::newRow("tab") << QByteArray("a\tb") << false;
    QTest::newRow("zero byte") << bytes("a\0b") << false;
    QTest::newRow("DEL") << QByteArray("a\x7F") << false;
    QTest::newRow("escape") << QByteArray("\x1B[m") << false;
    QTest::newRow("UTF-8") << QByteArray("caf\xC3\xA9") << false;
    QTest::newRow("not UTF-8") << QByteArray("\xFF") << false;
}

void TextDocumentTest::plainAscii()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, plain);
    // Long runs exercise the sixteen-byte scan as well as single bytes.
    const QByteArray padding(37, 'p');
    for (const qint64 size : pieceSizes) {
        TextDocument document(size);
        QVERIFY(document.load(padding + text + padding));
        // The same answer is expected for the whole text as for the middle alone, since the
        // padding is plain and cannot change it.
        QCOMPARE(document.isPlainAscii(0, document.length()), plain);
        QCOMPARE(document.isPlainAscii(padding.size(), padding.size() + text.size()), plain);
        // The padding is asked for by itself, with a range that stops right at the tested text. In
        // the "escape" row the byte at the end offset is the escape itself, so reading one byte
        // too many would show.
        QVERIFY(document.isPlainAscii(0, padding.size()));
        QVERIFY(document.isPlainAscii(padding.size() + text.size(), document.length()));
    }
}

// The answers the view's caret relies on, written out by hand for the cases
// that matter; differenceFromModel() checks every offset of every edit too.
// Each row: the text, an offset, and the character start, CR LF and next
// line start there.
void TextDocumentTest::characterQuestions_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<qint64>("characterStart");
    QTest::addColumn<bool>("crLf");
    QTest::addColumn<qint64>("nextLineStart");

    QTest::newRow("empty text") << QByteArray() << 0ll << 0ll << false << 0ll;
    // An offset before the text is treated as 0, and the next line start after 0 is 3.
    QTest::newRow("before the text") << QByteArray("ab\ncd") << -5ll << 0ll << false << 3ll;
    QTest::newRow("past the text") << QByteArray("ab\ncd") << 9ll << 5ll << false << 5ll;
    QTest::newRow("at the end") << QByteArray("ab\r\n") << 4ll << 4ll << false << 4ll;
    QTest::newRow("at a CR LF") << QByteArray("ab\r\ncd") << 2ll << 2ll << true << 4ll;
    // The LF belongs to the character that starts at the CR, so the start is 2. The CR LF answer
    // is no, because it is yes only at the offset of the CR.
    QTest::newRow("inside a CR LF") << QByteArray("ab\r\ncd") << 3ll << 2ll << false << 4ll;
    // The next line start is always a later one, never the offset itself: from 4 the answer is 7,
    // after the LF at 6.
    QTest::newRow("at a line start") << QByteArray("ab\r\ncd\nx") << 4ll << 4ll << false << 7ll;
    // When no break follows, the end of the text stands in for the next line start.
    QTest::newRow("on the last line") << QByteArray("ab\r\ncd") << 5ll << 5ll << false << 6ll;
    QTest::newRow("lone CR") << QByteArray("a\rb") << 1ll << 1ll << false << 2ll;
    // Only CR followed by LF is a single break. In this order they are two, so offset 2 starts a
    // character of its own and the next line starts at 3.
    QTest::newRow("LF CR") << QByteArray("a\n\rb") << 2ll << 2ll << false << 3ll;
    QTest::newRow("CR at the end") << QByteArray("a\r") << 1ll << 1ll << false << 2ll;
    QTest::newRow("2-byte sequence") << QByteArray("x\xC3\xA9y") << 2ll << 1ll << false << 4ll;
    QTest::newRow("3-byte sequence, last byte")
        << QByteArray("\xE2\x82\xACy") << 2ll << 0ll << false << 4ll;
    QTest::newRow("4-byte sequence")
        << QByteArray("\xF0\x9F\x98\x80") << 3ll << 0ll << false << 4ll;
    // Bytes that do not form a valid sequence are characters one by one, so the offset is already
    // a start. The overlong form and the encoded surrogate below follow the same rule.
    QTest::newRow("truncated sequence") << QByteArray("\xE2\x82y") << 1ll << 1ll << false << 3ll;
    QTest::newRow("overlong form") << QByteArray("\xC0\x80") << 1ll << 1ll << false << 2ll;
    QTest::newRow("encoded surrogate") << QByteArray("\xED\xA0\x80") << 2ll << 2ll << false << 3ll;
    // The first two bytes are a whole character, so the third has no lead byte left and stands
    // alone.
    QTest::newRow("stray continuation") << QByteArray("\xC3\xA9\xA9") << 2ll << 2ll << false << 3ll;
    QTest::newRow("sequence after CR") << QByteArray("\r\xC3\xA9") << 2ll << 1ll << false << 3ll;
}

void TextDocumentTest::characterQuestions()
{
    QFETCH(QByteArray, text);
    QFETCH(qint64, offset);
    QFETCH(qint64, characterStart);
    QFETCH(bool, crLf);
    QFETCH(qint64, nextLineStart);
    // An offset outside the text is also moved by characterStart(), -5 to 0 for example, but it
    // cuts no character. Comparing the two offsets alone would therefore expect the wrong answer
    // there.
    const bool inside = offset > 0 && offset < text.size();
    for (const qint64 size : pieceSizes) {
        TextDocument document(size);
        QVERIFY(document.load(text));
        QCOMPARE(document.characterStart(offset), characterStart);
        QCOMPARE(document.cutsCharacter(offset), inside && characterStart != offset);
        QCOMPARE(document.isCrLfAt(offset), crLf);
        QCOMPARE(document.nextLineStart(offset), nextLineStart);
    }
}

// Supplies a main() with a QCoreApplication, so the tests need no display. The moc output is
// included below it because the class with Q_OBJECT is declared in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TextDocumentTest)

#include "TextDocument_test.moc"
