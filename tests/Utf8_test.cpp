// Tests of the one decoding of the editor bytes to UTF-16: what each kind of
// byte that is no text becomes under each replacement, and the offsets,
// lengths and units reported for every character, against expectations
// written out by hand.
#include <editor/text/Utf8.h>

#include <QTest>

namespace {

// N counts the zero that ends the literal, so N - 1 bytes are taken, and a zero inside the literal
// survives: bytes("a\0b") has N = 4 and gives 3 bytes, where QByteArray("a\0b") would stop after
// the "a".
template <qsizetype N> QByteArray bytes(const char (&text)[N])
{
    return QByteArray(text, N - 1);
}

template <qsizetype N> QString units(const char16_t (&text)[N])
{
    return QString::fromUtf16(text, N - 1);
}

// What visit() heard: "offset+length=units" for each character, by spaces.
QString visitsOf(QByteArrayView input, Utf8::Replacement replacement, QString &text)
{
    // The decoded text goes to the caller's string and the visits come back as the result, so one
    // call yields both things a row expects.
    QStringList visits;
    Utf8::decode(input, replacement, text, [&visits](qint64 offset, int length, int units) {
        visits += QStringLiteral("%1+%2=%3").arg(offset).arg(length).arg(units);
    });
    return visits.join(u' ');
}

} // namespace

// QMetaType carries the type through addColumn() and QFETCH; the macro belongs at global scope,
// hence its place after the unnamed namespace.
Q_DECLARE_METATYPE(Utf8::Replacement)

class Utf8Test : public QObject
{
    Q_OBJECT

private slots:
    void decode_data();
    void decode();
    void appendsToText();
};

void Utf8Test::decode_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<Utf8::Replacement>("replacement");
    QTest::addColumn<QString>("text");
    // Offset and length count input bytes, the last number UTF-16 units.
    QTest::addColumn<QString>("visits");

    // Only the first member is set, the rest keep their defaults; the last row shows that a zero
    // byte is then left alone.
    const Utf8::Replacement question{u'?'};
    QTest::newRow("empty") << QByteArray() << Utf8::placeholders << QString() << QString();
    QTest::newRow("ASCII") << QByteArray("ab") << Utf8::placeholders << QStringLiteral("ab")
                           << QStringLiteral("0+1=1 1+1=1");
    QTest::newRow("CR LF stays itself") << QByteArray("a\r\n") << Utf8::placeholders
                                        << units(u"a\r\n") << QStringLiteral("0+1=1 1+1=1 2+1=1");
    // A hex escape runs on over every hex digit after it, so the character behind one here must
    // not be such a digit; "!" ends it.
    QTest::newRow("2-byte character") << QByteArray("\xC3\xA9!") << Utf8::placeholders
                                      << units(u"\u00E9!") << QStringLiteral("0+2=1 2+1=1");
    QTest::newRow("3-byte character") << QByteArray("\xE2\x82\xAC") << Utf8::controlCharacters
                                      << units(u"\u20AC") << QStringLiteral("0+3=1");
    // The "y" is reported at byte 5 (1 + 4), although the surrogate pair before it puts it at
    // index 3 of the text.
    QTest::newRow("4-byte character gives two units")
        << QByteArray("x\xF0\x9F\x98\x80y") << Utf8::placeholders << units(u"x\U0001F600y")
        << QStringLiteral("0+1=1 1+4=2 5+1=1");
    QTest::newRow("invalid lead, placeholder")
        << QByteArray("a\xFF") << Utf8::placeholders << units(u"a\uFFFD")
        << QStringLiteral("0+1=1 1+1=1");
    QTest::newRow("invalid lead, control character")
        << QByteArray("a\xFF") << Utf8::controlCharacters << units(u"a\0")
        << QStringLiteral("0+1=1 1+1=1");
    QTest::newRow("stray continuation")
        << QByteArray("\x80") << question << QStringLiteral("?") << QStringLiteral("0+1=1");
    // E2 announces three bytes, but "z" does not continue the sequence: the two bytes before it
    // are replaced one by one and "z" is still decoded as itself.
    QTest::newRow("truncated sequence")
        << QByteArray("\xE2\x82z") << Utf8::placeholders << units(u"\uFFFD\uFFFDz")
        << QStringLiteral("0+1=1 1+1=1 2+1=1");
    QTest::newRow("sequence cut by the end")
        << QByteArray("\xF0\x9F\x98") << question << QStringLiteral("???")
        << QStringLiteral("0+1=1 1+1=1 2+1=1");
    // C0 80 would spell U+0000 and E0 80 AF would spell "/", both longer than needed, which UTF-8
    // forbids; each of the five bytes is replaced singly.
    QTest::newRow("overlong") << QByteArray("\xC0\x80\xE0\x80\xAF") << question
                              << QStringLiteral("?????")
                              << QStringLiteral("0+1=1 1+1=1 2+1=1 3+1=1 4+1=1");
    // These bytes would spell U+D800, a surrogate, which is no character in UTF-8.
    QTest::newRow("surrogate encoding")
        << QByteArray("\xED\xA0\x80") << Utf8::placeholders << units(u"\uFFFD\uFFFD\uFFFD")
        << QStringLiteral("0+1=1 1+1=1 2+1=1");
    // The bits add up to 0x110000, the first value past the Unicode range.
    QTest::newRow("beyond U+10FFFF")
        << QByteArray("\xF4\x90\x80\x80") << question << QStringLiteral("????")
        << QStringLiteral("0+1=1 1+1=1 2+1=1 3+1=1");
    QTest::newRow("NUL, placeholder") << bytes("a\0b") << Utf8::placeholders << units(u"a\uFFFDb")
                                      << QStringLiteral("0+1=1 1+1=1 2+1=1");
    QTest::newRow("NUL, control character")
        << bytes("a\0b") << Utf8::controlCharacters << units(u"a\0b")
        << QStringLiteral("0+1=1 1+1=1 2+1=1");
    QTest::newRow("NUL kept by default")
        << bytes("\0\xFF") << question << units(u"\0?") << QStringLiteral("0+1=1 1+1=1");
}

void Utf8Test::decode()
{
    QFETCH(QByteArray, input);
    QFETCH(Utf8::Replacement, replacement);
    QFETCH(QString, text);
    QFETCH(QString, visits);
    QString decoded;
    // This has to come first, as it fills decoded for the next comparison; the last one holds the
    // returning overload to the same text.
    QCOMPARE(visitsOf(input, replacement, decoded), visits);
    QCOMPARE(decoded, text);
    QCOMPARE(Utf8::decode(input, replacement), text);
}

// The visiting decode appends, so that a reader can decode piece by piece.
void Utf8Test::appendsToText()
{
    QString text = QStringLiteral("before ");
    // The string already holds seven units, yet the offset is 0: offsets count from the start of
    // the input passed in, not of the text.
    QCOMPARE(visitsOf("\xC3\xA9", Utf8::placeholders, text), QStringLiteral("0+2=1"));
    QCOMPARE(text, units(u"before \u00E9"));
}

QTEST_GUILESS_MAIN(Utf8Test)

#include "Utf8_test.moc"
