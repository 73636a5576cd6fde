// Hostile content: bytes that try the editor, a huge file, a huge line.
#include "Fixture.h"

#include <script/ScriptFile.h>

void HostileTest::hostileContent_data()
{
    QTest::addColumn<QByteArray>("bytes");
    auto row = [](const char *name, const QByteArray &bytes) { QTest::newRow(name) << bytes; };
    row("empty", {});
    row("one byte", "x");
    row("one zero byte", QByteArray(1, '\0'));
    row("only CR", "\r");
    row("only LF", "\n");
    row("CR LF CR", "\r\n\r");
    row("LF CR", "\n\r");
    row("CR CR LF", "\r\r\n");
    row("zero bytes", QByteArray(64, '\0'));
    row("zero bytes between lines", QByteArray("a\0\nb\0\0\r\0c", 10));
    row("lone continuation bytes", "a\x80z\xBF\x80\x80");
    row("overlong two bytes", "\xC0\x80\xC1\xBF");
    row("overlong slash", "\xC0\xAF\xE0\x80\xAF\xF0\x80\x80\xAF");
    row("overlong three bytes", "\xE0\x80\x80\xE0\x9F\xBF");
    row("overlong four bytes", "\xF0\x80\x80\x80\xF0\x8F\xBF\xBF");
    row("high surrogate encoded", "\xED\xA0\x80");
    row("low surrogate encoded", "\xED\xBF\xBF");
    row("surrogate pair encoded", "\xED\xA0\xBD\xED\xB8\x80");
    row("above U+10FFFF", "\xF4\x90\x80\x80");
    row("F5 to F7 leads", "\xF5\x80\x80\x80\xF7\xBF\xBF\xBF");
    row("five and six byte forms", "\xF8\x88\x80\x80\x80\xFC\x84\x80\x80\x80\x80");
    row("FE and FF", "\xFE\xFF\xFF\xFE");
    row("truncated two at end", "ab\xC3");
    row("truncated three at end", "ab\xE2\x82");
    row("truncated four at end", "ab\xF0\x9F\x98");
    row("truncated before line break", "\xE2\x82\n\xF0\x9F\r");
    row("BOM UTF-8", "\xEF\xBB\xBFprint 1\n");
    row("BOM UTF-16 LE", QByteArray("\xFF\xFEp\0r\0\n\0", 8));
    row("BOM UTF-16 BE", QByteArray("\xFE\xFF\0p\0r\0\n", 8));
    row("BOM UTF-32 LE", QByteArray("\xFF\xFE\0\0p\0\0\0\r\0\0\0", 12));
    row("BOM UTF-32 BE", QByteArray("\0\0\xFE\xFF\0\0\0p\0\0\0\r", 12));
    // The shared corpus of bytes that try the editor's mapping, through the commands.
    for (const auto &[name, bytes] : HostileBytes::corpus())
        QTest::newRow(qPrintable(QStringLiteral("corpus: %1").arg(QLatin1String(name)))) << bytes;
}

void HostileTest::hostileContent()
{
    QFETCH(QByteArray, bytes);
    ++g_inputsTried;
    const QByteArray normalised = HostileBytes::normaliseCRLF(bytes);
    const QByteArray script = path("hostile.txt");
    put(script, bytes);

    open(script);
    QCOMPARE(messages(), QStringList());
    QVERIFY(Main->Memo1->text() == normalised);
    QCOMPARE(Main->OpenDialog1.fileName(), script);

    press(Qt::Key_F2);
    QVERIFY(contentOf(script) == normalised);
    // From here on the saves take the text out of the editor.
    TestSupport::editWithoutChange(Main->Memo1);
    QVERIFY(Main->Memo1->text() == normalised);
    saveAs(path("copy.txt"));
    QVERIFY(contentOf(path("copy.txt")) == normalised);
    press(Qt::Key_F5);
    QVERIFY(contentOf(script) == normalised);

    QCOMPARE(messages(), QStringList());
    QCOMPARE(startsSoFar(), (QList<QPair<int, QByteArray>>{{0, m_folder}}));
    QCOMPARE(entriesOf(m_folder), (QByteArrayList{"copy.txt", "hostile.txt"}));
}

void HostileTest::hugeFile()
{
    // 100 MB of short lines with lone LFs and a few bytes that are not UTF-8.
    ++g_inputsTried;
    QByteArray raw;
    QByteArray expected;
    raw.reserve(100 * 1000 * 1000);
    expected.reserve(102 * 1000 * 1000);
    const QByteArray invalid = "\xFF\xC3\xED\xA0\x80";
    for (int line = 0; raw.size() < 100 * 1000 * 1000; ++line) {
        QByteArray text = "line " + QByteArray::number(line) + " print \"x\" ";
        if (line % 97 == 0)
            text += invalid;
        raw += text + '\n';
        expected += text + "\r\n";
    }
    const QByteArray script = path("huge.txt");
    put(script, raw);
    raw.clear();
    raw.squeeze();

    QElapsedTimer timer;
    timer.start();
    open(script);
    const qint64 loadTime = timer.restart();
    QCOMPARE(messages(), QStringList());
    QCOMPARE(Main->Memo1->textLength(), expected.size());
    press(Qt::Key_F2);
    const qint64 saveTime = timer.elapsed();
    QCOMPARE(messages(), QStringList());
    QVERIFY(contentOf(script) == expected);
    QCOMPARE(entriesOf(m_folder), QByteArrayList{"huge.txt"});
    qInfo("100 MB: open %lld ms, save %lld ms", loadTime, saveTime);

    // The IDE killed while it saves an edit of it, at moments spread over a
    // whole save: converting the text, writing, flushing, putting it in place.
    // The file holds the old or the new text, and nothing is left beside it.
    QTest::keyClick(Main->Memo1, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClicks(Main->Memo1, QStringLiteral("new "));
    const QByteArray newText = "new " + expected;
    timer.restart();
    pid_t child = saveInChild();
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const qint64 fullSave = qMax<qint64>(timer.elapsed(), 8);
    QVERIFY(contentOf(script) == newText);

    int oldSeen = 0;
    int newSeen = 0;
    QRandomGenerator random(QRandomGenerator::global()->generate());
    const int rounds = 3;
    for (int round = 0; round < rounds; ++round) {
        ++g_faultsTried;
        put(script, expected);
        const qint64 delay = fullSave * round / rounds + random.bounded(int(fullSave / rounds) + 1);
        child = saveInChild();
        QTest::qSleep(int(delay));
        ::kill(child, SIGKILL);
        QCOMPARE(::waitpid(child, nullptr, 0), child);
        const QByteArray after = contentOf(script);
        QVERIFY2(after == expected || after == newText,
                 qPrintable(
                     QStringLiteral("killed after %1 ms: %2 bytes").arg(delay).arg(after.size())));
        ++(after == expected ? oldSeen : newSeen);
        // Killed after its temporary file got its name, a save leaves that
        // file behind; the next save removes it.
        const QByteArrayList entries = entriesOf(m_folder);
        QVERIFY2(entries == QByteArrayList{"huge.txt"} ||
                     entries == (QByteArrayList{".huge.txt.orvo-save", "huge.txt"}),
                 entries.join(' ').constData());
        ScriptFile::write(script, expected);
        QCOMPARE(entriesOf(m_folder), QByteArrayList{"huge.txt"});
    }
    qInfo("a save of it through File > Save takes %lld ms; killed saves left the old file %d "
          "times, the new one %d times",
          fullSave, oldSeen, newSeen);
}

void HostileTest::oneLineOfTenMegabytes()
{
    // Qt's word wrap once took many minutes over a word this long; the
    // suite's time limit stops a return of that.
    ++g_inputsTried;
    QByteArray line(10 * 1000 * 1000, 'x');
    for (qsizetype i = 1000; i < line.size(); i += 100003)
        line[i] = '\xFE';
    const QByteArray script = path("long.txt");
    put(script, line);

    QElapsedTimer timer;
    timer.start();
    open(script);
    QVERIFY(Main->Memo1->text() == line);
    const qint64 opened = timer.restart();
    QTest::keyClick(Main->Memo1, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(Main->Memo1, QStringLiteral("!"));
    const qint64 typed = timer.restart();
    Main->Save1->trigger();
    QVERIFY(m_boxes->seen.isEmpty());
    QVERIFY(contentOf(script) == line + "!");
    QCOMPARE(entriesOf(m_folder), QByteArrayList{"long.txt"});
    qInfo("one line of 10 MB: open %lld ms, a key at its end %lld ms, save %lld ms", opened, typed,
          timer.elapsed());
}

// Files that are not plain files, or are out of reach. The editor holds
// "kept" before the Open; each row gives what it holds after, the message
// shown, and what a Save right after shows and leaves.
