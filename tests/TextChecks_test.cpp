// Tests that the editor core's invariant checks are on where the tests run
// and stop the program, saying where and what: a failed ORVO_CHECK, and a
// document told to end a step it never began. Each case runs in a child
// process, since a failed check ends the process it fails in.
#include <editor/text/Check.h>
#include <editor/text/TextDocument.h>

#include <QTest>

#include <csignal>
#include <functional>

#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Outcome
{
    bool aborted = false;
    QByteArray output;
};

// Runs what in a child process with the default message handler and signal
// disposition, and returns how it ended and what it wrote to stderr.
Outcome runInChild(const std::function<void()> &what)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        qFatal("no pipe");
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        dup2(pipeEnds[1], STDERR_FILENO);
        std::signal(SIGABRT, SIG_DFL);
        qInstallMessageHandler(nullptr);
        what();
        _exit(0);
    }
    close(pipeEnds[1]);
    Outcome outcome;
    char buffer[4096];
    for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        outcome.output.append(buffer, got);
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    outcome.aborted = WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT;
    return outcome;
}

} // namespace

using Case = std::function<void()>;
Q_DECLARE_METATYPE(Case)

class TextChecksTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void stops_data();
    void stops();
    void passingCheckGoesOn();
};

void TextChecksTest::initTestCase()
{
#ifndef ORVO_CHECKS
    QSKIP("the checks are off in this build type");
#endif
}

void TextChecksTest::stops_data()
{
    QTest::addColumn<Case>("what");
    QTest::addColumn<QByteArrayList>("said");

    QTest::newRow("failed check") << Case([] {
        const int answer = 41;
        ORVO_CHECK(answer == 42);
    }) << QByteArrayList{"TextChecks_test.cpp:", "check failed: answer == 42"};
    QTest::newRow("with a message") << Case([] { ORVO_CHECK_MSG(1 + 1 == 3, "arithmetic"); })
                                    << QByteArrayList{"check failed: 1 + 1 == 3 (arithmetic)"};
    QTest::newRow("endStep without beginStep") << Case([] {
        TextDocument document;
        document.load("text");
        document.beginStep();
        document.endStep();
        document.endStep();
    }) << QByteArrayList{"TextDocument.cpp:", "endStep() without beginStep()"};
}

void TextChecksTest::stops()
{
    QFETCH(Case, what);
    QFETCH(QByteArrayList, said);
    const Outcome outcome = runInChild(what);
    QVERIFY2(outcome.aborted, outcome.output.constData());
    for (const QByteArray &fragment : said)
        QVERIFY2(outcome.output.contains(fragment), outcome.output.constData());
}

void TextChecksTest::passingCheckGoesOn()
{
    int evaluated = 0;
    ORVO_CHECK(++evaluated == 1);
    QCOMPARE(evaluated, 1);
    const Outcome outcome = runInChild([] {
        TextDocument document;
        document.beginStep();
        document.beginStep();
        document.endStep();
        document.endStep();
    });
    QVERIFY(!outcome.aborted);
    QCOMPARE(outcome.output, QByteArray());
}

QTEST_GUILESS_MAIN(TextChecksTest)

#include "TextChecks_test.moc"
