// Hostile names: odd bytes, quotes, and paths near the length limit.
#include "Fixture.h"

void HostileTest::hostileNames_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("newline") << QByteArray("two\nlines.txt");
    QTest::newRow("single quotes") << QByteArray("it's.txt");
    QTest::newRow("spaces") << QByteArray("  my script  .txt");
    QTest::newRow("leading dash") << QByteArray("-rf");
    QTest::newRow("leading dashes") << QByteArray("--help.txt");
    QTest::newRow("semicolon") << QByteArray("a; touch PWNED1 ;.txt");
    QTest::newRow("command substitution") << QByteArray("$(touch PWNED2).txt");
    QTest::newRow("backticks") << QByteArray("`touch PWNED3`.txt");
    QTest::newRow("pipe and redirect") << QByteArray("a | tee PWNED4 > x.txt");
    QTest::newRow("glob and tilde") << QByteArray("~*?[a].txt");
    QTest::newRow("percent and backslash") << QByteArray("%s%n\\x.txt");
    QTest::newRow("UTF-8") << QByteArray("sk\xC5\x99\xC3\xAD\xC5\x88ka \xF0\x9F\x98\x80.txt");
    QTest::newRow("tab and escape") << QByteArray("a\tb\x1B[31m.txt");
    QTest::newRow("name of 255 bytes") << QByteArray(251, 'n') + ".txt";
    QTest::newRow("dots only") << QByteArray("...");
}

void HostileTest::hostileNames()
{
    QFETCH(QByteArray, name);
    ++g_inputsTried;
    const QByteArray script = path(name);
    put(script, "a\nb");

    open(script);
    QCOMPARE(messages(), QStringList());
    QCOMPARE(Main->Memo1->text(), QByteArray("a\r\nb"));
    QCOMPARE(Main->OpenDialog1.fileName(), script);
    QTest::keyClicks(Main->Memo1, QStringLiteral("c"));
    press(Qt::Key_F5);
    QCOMPARE(messages(), QStringList());
    QCOMPARE(contentOf(script), QByteArray("ca\r\nb"));
    // One start of the one interpreter, with no argument, in the script's folder;
    // nothing of the name ran anywhere.
    QCOMPARE(startsSoFar(), (QList<QPair<int, QByteArray>>{{0, m_folder}}));
    QCOMPARE(entriesOf(m_folder), QByteArrayList{name});
    QCOMPARE(entriesOf(QFile::encodeName(m_root->path())), (QByteArrayList{"bin", "scripts"}));

    // A failure names the file exactly as it is.
    QCOMPARE(::chmod(script.constData(), 0444), 0);
    press(Qt::Key_F2);
    QCOMPARE(messages(), QStringList{cannotCreate(script, "Permission denied")});
    QCOMPARE(contentOf(script), QByteArray("ca\r\nb"));
}

void HostileTest::nameBytesThatAreNotUtf8()
{
    // The dialogs handle names as Unicode text: a byte that is not UTF-8 comes
    // back as U+FFFD, so such a file cannot be chosen. The open then names a
    // file that does not exist, and nothing is lost: the file keeps its bytes,
    // and a Save creates the name the dialog gave.
    ++g_inputsTried;
    const QByteArray real = path("caf\xE9.txt");
    put(real, "caf\xE9\n");
    const QByteArray shown = QFile::encodeName(QFile::decodeName(real));
    QVERIFY(shown != real);
    QTest::keyClicks(Main->Memo1, QStringLiteral("kept"));

    open(real);
    QCOMPARE(messages(), QStringList{cannotOpen(shown, "No such file or directory")});
    QCOMPARE(Main->Memo1->text(), QByteArray("kept"));
    QCOMPARE(Main->OpenDialog1.fileName(), shown);
    press(Qt::Key_F2);
    QCOMPARE(contentOf(real), QByteArray("caf\xE9\n"));
    QCOMPARE(contentOf(shown), QByteArray("kept"));
    // QTemporaryDir cannot name this file to remove it.
    QCOMPARE(::unlink(real.constData()), 0);
}

void HostileTest::nameWithDoubleQuotes()
{
    // Qt's file dialog reads a typed name holding double quotes as a list of
    // quoted names and returns the first, taken relative to the working
    // directory: 'say "hi".txt' opens "hi" there. Nothing is lost: the real
    // file keeps its bytes and a Save creates the name the dialog gave.
    ++g_inputsTried;
    const QByteArray real = path("say \"hi\".txt");
    put(real, "quoted\n");
    const QByteArray given = QFile::encodeName(QDir::currentPath()) + "/hi";
    QTest::keyClicks(Main->Memo1, QStringLiteral("kept"));

    open(real);
    QCOMPARE(messages(), QStringList{cannotOpen(given, "No such file or directory")});
    QCOMPARE(Main->OpenDialog1.fileName(), given);
    QCOMPARE(Main->Memo1->text(), QByteArray("kept"));
    press(Qt::Key_F2);
    QCOMPARE(contentOf(real), QByteArray("quoted\n"));
    QCOMPARE(contentOf(given), QByteArray("kept"));
}

void HostileTest::pathNearTheLengthLimit()
{
    // Folders of 200 bytes down to a full path of PATH_MAX - 1 bytes, the
    // longest a name can be; one byte more is refused with a message.
    g_inputsTried += 2;
    QByteArray folder = m_folder;
    while (folder.size() + 201 + 10 < PATH_MAX) {
        folder += '/' + QByteArray(200, 'd');
        QCOMPARE(::mkdir(folder.constData(), 0755), 0);
    }
    const QByteArray longest = folder + '/' + QByteArray(PATH_MAX - 2 - folder.size(), 'f');
    QCOMPARE(longest.size(), PATH_MAX - 1);
    put(longest, "deep\n");

    open(longest);
    QCOMPARE(messages(), QStringList());
    QCOMPARE(Main->Memo1->text(), QByteArray("deep\r\n"));
    press(Qt::Key_F5);
    QCOMPARE(messages(), QStringList());
    QCOMPARE(contentOf(longest), QByteArray("deep\r\n"));
    QCOMPARE(startsSoFar(), (QList<QPair<int, QByteArray>>{{0, folder}}));

    const QByteArray tooLong = longest + 'g';
    open(tooLong);
    QCOMPARE(messages(), QStringList{cannotOpen(tooLong, "File name too long")});
    m_boxes->seen.clear();
    press(Qt::Key_F5);
    QCOMPARE(messages(), QStringList{cannotCreate(tooLong, "File name too long")});
    QVERIFY(startsSoFar().isEmpty());
    QCOMPARE(entriesOf(folder).size(), 1);

    // A name of 256 bytes, one more than a folder entry holds: the dialogs do
    // not take it, and nothing changes.
    ++g_inputsTried;
    m_boxes->seen.clear();
    const QByteArray current = Main->OpenDialog1.fileName();
    const QByteArray text = Main->Memo1->text();
    for (QAction *command : {Main->Open1, Main->Saveas1}) {
        const QByteArray tooLong = path(QByteArray(252, 'n') + ".txt");
        auto answer = TestSupport::answerFileDialog(QFile::decodeName(tooLong));
        command->trigger();
        QVERIFY(answer->shown);
        QVERIFY(answer->refusedName);
    }
    QCOMPARE(messages(), QStringList());
    QCOMPARE(Main->OpenDialog1.fileName(), current);
    QCOMPARE(Main->SaveDialog1.fileName(), QByteArray("Script.txt"));
    QCOMPARE(Main->Memo1->text(), text);
    QCOMPARE(entriesOf(m_folder), QByteArrayList{QByteArray(200, 'd')});
}

// ---------------------------------------------------------------------------
// Faults

// A save of 300 KiB over a file of 200 KiB on a tmpfs of 1 MiB, filled so that
// only the given room is left. How the file is held decides how the save goes:
// replaced by a temporary file, written in place (it has a second hard link),
// or written in place because no inode is left for a temporary file.
