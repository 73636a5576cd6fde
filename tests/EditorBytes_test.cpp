// Tests of the byte <-> widget text mapping: for any bytes, the widget form
// holds nothing Qt would rewrite, decodes UTF-8 exactly as Qt's strict decoder
// judges it, and maps back to the bytes with CR LF line breaks.
#include "HostileBytes.h"
#include <editor/EditorBytes.h>

#include <QElapsedTimer>
#include <QStringDecoder>
#include <QTest>

using HostileBytes::normaliseCRLF;

namespace {

// Each escaped byte takes one UTF-16 unit from U+DC00 to U+DCFF, so 0xFF becomes U+DCFF. Valid
// UTF-8 never decodes to an unpaired low surrogate, so such a unit cannot be mistaken for decoded
// text unless a high surrogate stands right before it.
constexpr char16_t placeholder(uchar byte)
{
    return char16_t(0xDC00 + byte);
}

// Characters that are valid UTF-8 and are still shown as the placeholders of their bytes.
// expectedDisplay() passes a whole code point, widgetTrouble() a single UTF-16 unit; one list
// serves both because each value in it fits in one unit. CR and LF are missing here because both
// callers treat them separately.
bool mustBeEscaped(char32_t code)
{
    return code == 0 || code == 0x2028 || code == 0x2029 || code == 0xFDD0 || code == 0xFDD1 ||
           code == 0xFEFF || code == 0xFFFC;
}

// The expected widget form, built independently of the mapping: at each
// position the shortest sequence that Qt's strict UTF-8 decoder accepts as one
// character is that character, unless it must be escaped; otherwise the byte
// becomes its placeholder.
QString expectedDisplay(QByteArrayView bytes)
{
    QString display;
    qsizetype i = 0;
    while (i < bytes.size()) {
        // Line breaks are taken before any decoding. Only CR directly followed by LF consumes two
        // bytes, so "\r\r\n" gives two breaks and "\n\r" gives two as well.
        if (bytes[i] == '\r' || bytes[i] == '\n') {
            i += (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ? 2 : 1;
            display += u'\n';
            continue;
        }
        qsizetype length = 0;
        QString character;
        // An incomplete prefix counts as an error, so n grows until the sequence is whole: for E2
        // 82 AC the tries with one and two bytes fail and the third gives U+20AC. The bound on i +
        // n keeps sliced() inside the data.
        for (qsizetype n = 1; n <= 4 && i + n <= bytes.size() && length == 0; ++n) {
            // A new decoder for each try keeps the error of a shorter try from spoiling the next.
            // ConvertInitialBom is needed because a dropped BOM would make EF BB BF 61 decode to
            // "a" alone, and four bytes would pass as one character.
            QStringDecoder decoder(QStringDecoder::Utf8,
                                   QStringDecoder::Flag::Stateless |
                                       QStringDecoder::Flag::ConvertInitialBom);
            const QString decoded = decoder.decode(bytes.sliced(i, n));
            // Counted in code points, since a four-byte character is two units in a QString but
            // still one character.
            if (!decoder.hasError() && decoded.toUcs4().size() == 1) {
                length = n;
                character = decoded;
            }
        }
        // front() needs a non-empty string, which a length above 0 guarantees, so the length is
        // tested first.
        if (length > 0 && !mustBeEscaped(character.toUcs4().front())) {
            display += character;
        } else {
            // A character that must be escaped yields one placeholder for each of its bytes. Where
            // nothing decoded, length is 0 and just one byte is escaped, so E2 C3 A9 becomes
            // U+DCE2 followed by U+00E9.
            for (qsizetype k = 0; k < qMax<qsizetype>(length, 1); ++k)
                display += QChar(placeholder(uchar(bytes[i + k])));
        }
        // The same minimum of one as in the loop above, so the position moves on even when nothing
        // decoded.
        i += qMax<qsizetype>(length, 1);
    }
    return display;
}

// What Qt's document would change or misread: CR, the characters it turns into
// block breaks or shows as something else, the zero byte, and a surrogate that
// is neither half of a pair nor a placeholder.
QString widgetTrouble(QStringView display)
{
    for (qsizetype i = 0; i < display.size(); ++i) {
        const char16_t c = display[i].unicode();
        if (c == u'\r' || (c != u'\n' && mustBeEscaped(c)))
            return QStringLiteral("U+%1 at %2").arg(uint(c), 4, 16, QLatin1Char('0')).arg(i);
        // A complete pair is stepped over as a unit. Otherwise the second half of U+D83D U+DE00
        // would be examined alone and reported, as it lies above U+DCFF.
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 == display.size() || !display[i + 1].isLowSurrogate())
                return QStringLiteral("lone high surrogate at %1").arg(i);
            ++i;
        } else if (QChar::isLowSurrogate(c) && c > placeholder(0xFF)) {
            // Reached only by a low surrogate with no high one before it. Up to U+DCFF that is a
            // placeholder and passes; U+DD00 is reported.
            return QStringLiteral("lone low surrogate at %1").arg(i);
        }
    }
    return {};
}

// Checks every promise of the mapping for one byte string; returns a failure
// description, or an empty string.
QString checkBytes(QByteArrayView bytes)
{
    const QString display = EditorBytes::toDisplay(bytes);
    if (display != expectedDisplay(bytes))
        return QStringLiteral("wrong widget form");
    if (const QString trouble = widgetTrouble(display); !trouble.isEmpty())
        return trouble;
    // The length is in UTF-16 units, as QString counts it, so a four-byte character counts as two.
    if (EditorBytes::displayLength(bytes) != display.size())
        return QStringLiteral("displayLength disagrees");
    const QByteArray back = EditorBytes::fromDisplay(display);
    // The way back is exact except for line breaks: a lone CR or LF returns as CR LF, so the
    // result is compared with the normalised input and not with the input itself.
    if (back != normaliseCRLF(bytes))
        return QStringLiteral("no round trip");
    if (EditorBytes::byteLength(display) != back.size())
        return QStringLiteral("byteLength disagrees");
    return {};
}

// Takes int so that values above 0x7F can be listed in braces; where char is signed, a list of
// char would reject them as narrowing.
QByteArray sequence(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (int value : values)
        bytes += char(value);
    return bytes;
}

QString hex(QByteArrayView bytes)
{
    return QString::fromLatin1(bytes.toByteArray().toHex(' '));
}

} // namespace

// Qt Test fills the table of a test from the slot of the same name ending in _data. The tables
// state single results by hand, while the corpus, exhaustive and random tests put whole sets of
// byte strings through checkBytes().
class EditorBytesTest : public QObject
{
    Q_OBJECT

private slots:
    void hostileCorpus_data();
    void hostileCorpus();
    void display_data();
    void display();
    void fromDisplay_data();
    void fromDisplay();
    void shortSequencesExhaustively();
    void randomBytes();
    void userText_data();
    void userText();
    void externalText_data();
    void externalText();
    void placeholderDetection();
    void largeTextTiming();
};

void EditorBytesTest::hostileCorpus_data()
{
    QTest::addColumn<QByteArray>("bytes");
    for (const auto &[name, bytes] : HostileBytes::corpus())
        QTest::newRow(name) << bytes;
}

void EditorBytesTest::hostileCorpus()
{
    QFETCH(QByteArray, bytes);
    const QString failure = checkBytes(bytes);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // Shifted by each possible offset inside a neighbouring sequence.
    for (const char *before : {"x", "\xC3", "\xE2\x82", "\xF0\x9F\x98", "\r"}) {
        // The fragment stands on both sides, so the case begins behind an unfinished sequence and
        // ends in front of another. With "\r", a case that starts with LF has to merge with it
        // into a single break.
        const QByteArray shifted = before + bytes + before;
        const QString failure = checkBytes(shifted);
        QVERIFY2(failure.isEmpty(), qPrintable(failure + u' ' + hex(before)));
    }
}

void EditorBytesTest::display_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("display");

    auto text = [](std::initializer_list<char16_t> units) {
        return QString(reinterpret_cast<const QChar *>(units.begin()), qsizetype(units.size()));
    };
    QTest::newRow("ASCII") << QByteArray("if x") << QStringLiteral("if x");
    QTest::newRow("CR LF") << QByteArray("a\r\nb") << QStringLiteral("a\nb");
    QTest::newRow("lone CR, lone LF") << QByteArray("a\rb\nc") << QStringLiteral("a\nb\nc");
    QTest::newRow("LF CR is two breaks") << QByteArray("\n\r") << QStringLiteral("\n\n");
    QTest::newRow("CR CR LF is two breaks") << QByteArray("\r\r\n") << QStringLiteral("\n\n");
    QTest::newRow("two-byte") << QByteArray("\xC3\xA9") << text({0xE9});
    QTest::newRow("no-break space kept") << QByteArray("\xC2\xA0") << text({0xA0});
    QTest::newRow("four-byte") << QByteArray("\xF0\x9F\x98\x80") << text({0xD83D, 0xDE00});
    // The low half, U+DC00, has the same value as the placeholder of the zero byte; only the high
    // half before it tells the two apart.
    QTest::newRow("U+10000") << QByteArray("\xF0\x90\x80\x80") << text({0xD800, 0xDC00});
    // The length is given because the constructor would otherwise stop at the zero and make an
    // empty array.
    QTest::newRow("zero byte") << QByteArray("\0", 1) << text({0xDC00});
    QTest::newRow("invalid byte") << QByteArray("\xFF") << text({0xDCFF});
    QTest::newRow("BOM") << QByteArray("\xEF\xBB\xBF") << text({0xDCEF, 0xDCBB, 0xDCBF});
    QTest::newRow("U+2028") << QByteArray("\xE2\x80\xA8") << text({0xDCE2, 0xDC80, 0xDCA8});
    QTest::newRow("U+2029") << QByteArray("\xE2\x80\xA9") << text({0xDCE2, 0xDC80, 0xDCA9});
    QTest::newRow("U+FDD0") << QByteArray("\xEF\xB7\x90") << text({0xDCEF, 0xDCB7, 0xDC90});
    QTest::newRow("U+FFFC") << QByteArray("\xEF\xBF\xBC") << text({0xDCEF, 0xDCBF, 0xDCBC});
    // ED B2 80 would be U+DC80 if surrogates were allowed in UTF-8. They are not, so each byte is
    // escaped on its own and file content cannot pose as a placeholder.
    QTest::newRow("encoded placeholder")
        << QByteArray("\xED\xB2\x80") << text({0xDCED, 0xDCB2, 0xDC80});
    // E2 announces three bytes but C3 does not continue it. Only E2 is escaped, and C3 A9 still
    // decodes.
    QTest::newRow("truncated then valid") << QByteArray("\xE2\xC3\xA9") << text({0xDCE2, 0xE9});
    QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << text({0xDCC0, 0xDCAF});
}

void EditorBytesTest::display()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, display);
    QCOMPARE(EditorBytes::toDisplay(bytes), display);
}

// Some rows hold text that toDisplay() does not produce, such as CR, U+2029 or broken surrogates;
// fromDisplay() must still give defined bytes for them.
void EditorBytesTest::fromDisplay_data()
{
    QTest::addColumn<QString>("display");
    QTest::addColumn<QByteArray>("bytes");

    auto text = [](std::initializer_list<char16_t> units) {
        return QString(reinterpret_cast<const QChar *>(units.begin()), qsizetype(units.size()));
    };
    QTest::newRow("LF") << QStringLiteral("a\nb") << QByteArray("a\r\nb");
    // In widget text U+2029 is a block break and becomes CR LF, unlike U+2028 below, which is kept
    // as a character.
    QTest::newRow("block separator") << text({'a', 0x2029, 'b'}) << QByteArray("a\r\nb");
    QTest::newRow("CR LF") << QStringLiteral("a\r\nb") << QByteArray("a\r\nb");
    QTest::newRow("lone CR") << QStringLiteral("a\rb") << QByteArray("a\r\nb");
    // The letter after \xA8 must not be a hex digit: a "b" there would be read as part of the
    // escape.
    QTest::newRow("line separator is a character")
        << text({'a', 0x2028, 'x'}) << QByteArray("a\xE2\x80\xA8x");
    QTest::newRow("no-break space") << text({0xA0}) << QByteArray("\xC2\xA0");
    QTest::newRow("placeholders") << text({0xDC00, 0xDC80, 0xDCFF}) << QByteArray("\0\x80\xFF", 3);
    // Pairs are recognised before placeholders, so U+DC00 does not turn into a zero byte here.
    QTest::newRow("pair with low half in range")
        << text({0xD800, 0xDC00}) << QByteArray("\xF0\x90\x80\x80");
    QTest::newRow("pair then placeholder")
        << text({0xD83D, 0xDE00, 0xDC80}) << QByteArray("\xF0\x9F\x98\x80\x80");
    // Half a pair has no UTF-8 form, so EF BF BD, the replacement character U+FFFD, is written in
    // its place.
    QTest::newRow("lone high surrogate") << text({0xD800, 'y'}) << QByteArray("\xEF\xBF\xBDy");
    QTest::newRow("low surrogate beyond the placeholders")
        << text({0xDD00}) << QByteArray("\xEF\xBF\xBD");
    QTest::newRow("three-byte") << text({0x20AC}) << QByteArray("\xE2\x82\xAC");
}

void EditorBytesTest::fromDisplay()
{
    QFETCH(QString, display);
    QFETCH(QByteArray, bytes);
    QCOMPARE(EditorBytes::fromDisplay(display), bytes);
    QCOMPARE(EditorBytes::byteLength(display), bytes.size());
}

void EditorBytesTest::shortSequencesExhaustively()
{
    // Every string of one and two bytes, and every three- and four-byte string
    // whose lead byte starts a long sequence, with the continuation positions
    // running through the values where validity changes.
    QList<QByteArray> cases;
    // This gives 256 strings of one byte and 65,536 of two.
    for (int a = 0; a < 256; ++a) {
        cases << QByteArray(1, char(a));
        for (int b = 0; b < 256; ++b)
            cases << sequence({a, b});
    }
    const QList<int> edges = {0x00, 0x0A, 0x0D, 0x41, 0x7F, 0x80, 0x8F, 0x90,
                              0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xE2, 0xF0, 0xFF};
    for (int lead = 0xE0; lead <= 0xFF; ++lead) {
        // The second byte runs through all values because its valid range depends on the lead: it
        // starts at A0 after E0 and at 90 after F0, and ends at 9F after ED and at 8F after F4.
        for (int second = 0; second < 256; ++second) {
            for (int third : edges) {
                cases << sequence({lead, second, third});
                // Leads from F0 up also get a fourth byte. The loops add 131,072 three-byte and
                // 327,680 four-byte strings, which makes 524,544 cases in all.
                if (lead >= 0xF0) {
                    for (int fourth : {0x0D, 0x41, 0x80, 0xBF, 0xC0})
                        cases << sequence({lead, second, third, fourth});
                }
            }
        }
    }
    for (const QByteArray &bytes : std::as_const(cases)) {
        const QString failure = checkBytes(bytes);
        QVERIFY2(failure.isEmpty(), qPrintable(failure + u' ' + hex(bytes)));
    }
    qInfo("%lld short sequences map and round-trip", qlonglong(cases.size()));
}

void EditorBytesTest::randomBytes()
{
    // The fixed seed repeats the same strings on each run, so a failure can be reproduced.
    QRandomGenerator random(20240611);
    const int rounds = 20000;
    for (int round = 0; round < rounds; ++round) {
        const QByteArray bytes = HostileBytes::randomBytes(random, 120);
        const QString failure = checkBytes(bytes);
        QVERIFY2(failure.isEmpty(), qPrintable(failure + u' ' + hex(bytes)));
    }
    qInfo("%d random byte strings map and round-trip", rounds);
}

void EditorBytesTest::userText_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("bytes");

    auto text = [](std::initializer_list<char16_t> units) {
        return QString(reinterpret_cast<const QChar *>(units.begin()), qsizetype(units.size()));
    };
    QTest::newRow("plain") << QStringLiteral("abc") << QByteArray("abc");
    QTest::newRow("LF, CR, CR LF")
        << QStringLiteral("a\nb\rc\r\nd") << QByteArray("a\r\nb\r\nc\r\nd");
    // fromUserText() has to escape this character, since fromDisplay() would turn a bare U+2029
    // into a line break.
    QTest::newRow("U+2029 stays a character") << text({0x2029}) << QByteArray("\xE2\x80\xA9");
    QTest::newRow("U+2028 stays a character") << text({0x2028}) << QByteArray("\xE2\x80\xA8");
    QTest::newRow("U+FDD0") << text({0xFDD0}) << QByteArray("\xEF\xB7\x90");
    QTest::newRow("no-break space") << text({0xA0}) << QByteArray("\xC2\xA0");
    // Passed through unchanged, U+DC80 would be written as the raw byte 80. User text must not be
    // able to create such bytes, so a question mark comes out.
    QTest::newRow("a placeholder is no byte") << text({0xDC80}) << QByteArray("?");
    QTest::newRow("lone high surrogate") << text({0xD800, 'x'}) << QByteArray("?x");
    QTest::newRow("pair") << text({0xD83D, 0xDE00}) << QByteArray("\xF0\x9F\x98\x80");
    QTest::newRow("zero") << text({0}) << QByteArray("\0", 1);
}

void EditorBytesTest::userText()
{
    QFETCH(QString, typed);
    QFETCH(QByteArray, bytes);
    const QString shown = EditorBytes::fromUserText(typed);
    QVERIFY2(widgetTrouble(shown).isEmpty(), qPrintable(widgetTrouble(shown)));
    // User text is checked by way of the widget form, the path it takes to become bytes.
    QCOMPARE(EditorBytes::fromDisplay(shown), bytes);
}

void EditorBytesTest::externalText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("breaks become LF") << QByteArray("a\r\nb\rc\nd") << QStringLiteral("a\nb\nc\nd");
    QTest::newRow("UTF-8") << QByteArray("\xC3\xA9\xE2\x80\xA8\xC2\xA0")
                           << QString::fromUtf8("\xC3\xA9\xE2\x80\xA8\xC2\xA0");
    // Text for outside use has no placeholders: the byte FF becomes U+FFFD and cannot be recovered
    // from it.
    QTest::newRow("invalid byte") << QByteArray("a\xFFx")
                                  << QStringLiteral("a") + QChar::ReplacementCharacter + u'x';
}

void EditorBytesTest::externalText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(EditorBytes::toExternalText(bytes), text);
}

void EditorBytesTest::placeholderDetection()
{
    // Six bytes become four units: U+DCFF, the pair U+D800 U+DC00, and U+DC80.
    const QString text = EditorBytes::toDisplay("\xFF\xF0\x90\x80\x80\x80");
    QCOMPARE(text.size(), 4);
    QVERIFY(EditorBytes::isPlaceholderAt(text, 0));
    QVERIFY(!EditorBytes::isPlaceholderAt(text, 1));
    QVERIFY(!EditorBytes::isPlaceholderAt(text, 2)); // the pair's second half
    QVERIFY(EditorBytes::isPlaceholderAt(text, 3));
}

void EditorBytesTest::largeTextTiming()
{
    // Information only: the mapping next to Qt's own UTF-8 conversions.
    QByteArray bytes;
    const QByteArray line =
        "    local n\xC3\xA9w = \"caf\xC3\xA9 \xE2\x82\xAC\" -- comment text\r\n";
    // The last append may pass the limit by less than one line, which the extra room covers
    // without another allocation.
    bytes.reserve(100'000'000 + line.size());
    while (bytes.size() < 100'000'000)
        bytes += line;
    QElapsedTimer timer;
    timer.start();
    const QString display = EditorBytes::toDisplay(bytes);
    // restart() returns the elapsed time and starts again from zero, so each figure covers a
    // single conversion.
    const qint64 toDisplayTime = timer.restart();
    const QString reference = QString::fromUtf8(bytes);
    const qint64 fromUtf8Time = timer.restart();
    const QByteArray back = EditorBytes::fromDisplay(display);
    const qint64 fromDisplayTime = timer.restart();
    const QByteArray referenceBack = reference.toUtf8();
    const qint64 toUtf8Time = timer.restart();
    // A direct comparison works because each line already ends in CR LF, so nothing is normalised.
    QCOMPARE(back, bytes);
    QCOMPARE(referenceBack.size(), bytes.size());
    qInfo("100 MB: toDisplay %lld ms (QString::fromUtf8 %lld ms), fromDisplay %lld ms "
          "(QString::toUtf8 %lld ms)",
          toDisplayTime, fromUtf8Time, fromDisplayTime, toUtf8Time);
}

// The mapping works on strings alone, so a core application without a display is enough.
QTEST_GUILESS_MAIN(EditorBytesTest)
#include "EditorBytes_test.moc"
