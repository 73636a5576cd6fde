// The automatic access keys of the menus.
#include <platform/AccessKeys.h>

#include <QTest>

// Checks that captions passed together to AccessKeys::assign come back in order, each marked with
// an ampersand before its first ASCII letter or digit not taken by an earlier caption, if one is
// left. Qt Test runs assign once for each row of assign_data.
class AccessKeysTest : public QObject
{
    Q_OBJECT

private slots:
    void assign_data();
    void assign();
};

void AccessKeysTest::assign_data()
{
    QTest::addColumn<QStringList>("captions");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("menu bar") << QStringList{"File", "View", "Script", "About"}
                              << QStringList{"&File", "&View", "&Script", "&About"};
    // "Save" takes S, so "Save as..." moves on to its "a"; the "-" stays in the list unmarked.
    QTest::newRow("File menu, separator skipped")
        << QStringList{"New", "Open", "Save", "Save as...", "-", "Exit"}
        << QStringList{"&New", "&Open", "&Save", "S&ave as...", "-", "&Exit"};
    QTest::newRow("View menu") << QStringList{"Interactive mode"}
                               << QStringList{"&Interactive mode"};
    QTest::newRow("Script menu") << QStringList{"Run"} << QStringList{"&Run"};
    QTest::newRow("never opened level") << QStringList{"On", "Off"} << QStringList{"&On", "O&ff"};
    QTest::newRow("digits are candidates")
        << QStringList{"1st", "12"} << QStringList{"&1st", "1&2"};
    QTest::newRow("lower case takes the upper-case key")
        << QStringList{"abc", "Abc"} << QStringList{"&abc", "A&bc"};
    // "ab" takes A and "ba" takes B, so "a.b" stays unmarked instead of sharing a key.
    QTest::newRow("no free character")
        << QStringList{"ab", "ba", "a.b"} << QStringList{"&ab", "&ba", "a.b"};
    QTest::newRow("punctuation and blanks skipped")
        << QStringList{"... x"} << QStringList{"... &x"};
    QTest::newRow("non-ASCII letters are no candidates")
        << QStringList{QString::fromUtf8("Über")} << QStringList{QString::fromUtf8("Ü&ber")};
    // A literal ampersand is doubled, or Qt would read it as a mark; the key goes to "m".
    QTest::newRow("ampersand kept literal") << QStringList{"& more"} << QStringList{"&& &more"};
    QTest::newRow("empty") << QStringList{""} << QStringList{""};
}

void AccessKeysTest::assign()
{
    QFETCH(QStringList, captions);
    QFETCH(QStringList, expected);
    QCOMPARE(AccessKeys::assign(captions), expected);
}

QTEST_GUILESS_MAIN(AccessKeysTest)
#include "AccessKeys_test.moc"
