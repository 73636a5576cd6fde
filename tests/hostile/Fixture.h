// The fixture that the hostile-input suite shares: the real program with a
// stand-in Orvo.exe on a PATH of the test's own, driven through its real
// commands (File > Open, Save as, key presses), with what the person saw in
// message boxes and which interpreters started.
#pragma once

#include "../Files.h"
#include "../FileSystemFixtures.h"
#include "../HostileBytes.h"
#include "../TestSupport.h"

#include <editor/ScriptMemo.h>
#include <windows/Unit1.h>

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <functional>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using TestSupport::MessageBoxAnswerer;
using namespace Files;

using TestSupport::MessageBoxAnswerer;
using namespace Files;

namespace HostileFixture {

inline int g_inputsTried = 0;
inline int g_faultsTried = 0;

// The stand-in interpreter notes each start: its argument count and folder.
inline const char standInScript[] = R"SH(#!/bin/sh
count=$#
PATH=/usr/bin:/bin
printf '%s|%s\n' "$count" "$(pwd -P)" >> "$ORVO_RUN_LOG"
)SH";

inline QString cannotOpen(const QByteArray &path, const char *reason)
{
    return QString::fromUtf8("Cannot open file \"" + path + "\". " + reason + ".");
}

inline QString cannotCreate(const QByteArray &path, const char *reason)
{
    return QString::fromUtf8("Cannot create file \"" + path + "\". " + reason + ".");
}

inline const QString writeErrorText = QStringLiteral("Stream write error.");
inline const QString tooLargeText = QStringLiteral("Text exceeds memo capacity.");

// Random lowercase letters in lines of 64 bytes ending in CR LF: a text that
// a load leaves as it is.
inline QByteArray randomLetters(qsizetype size, quint32 seed)
{
    QByteArray bytes = randomBytes(size, seed);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = i % 64 == 62 ? '\r' : i % 64 == 63 ? '\n' : char('a' + quint8(bytes[i]) % 26);
    return bytes;
}

} // namespace HostileFixture

using namespace HostileFixture;

class HostileTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void hostileContent_data();
    void hostileContent();
    void hugeFile();
    void oneLineOfTenMegabytes();
    void specialFiles_data();
    void specialFiles();
    void hostileNames_data();
    void hostileNames();
    void nameBytesThatAreNotUtf8();
    void nameWithDoubleQuotes();
    void pathNearTheLengthLimit();

    void fullDisk_data();
    void fullDisk();
    void fullDiskNewFileAndRun();
    void readOnlyMount();
    void folderRefusingTemporaryFile_data();
    void folderRefusingTemporaryFile();
    void lockOfAnotherProcess_data();
    void lockOfAnotherProcess();
    void fileChangedBetweenOpenAndSave_data();
    void fileChangedBetweenOpenAndSave();

    void scriptNamedLikeTheInterpreterIsNotStarted();
    void temporaryFilesArePrivateAndExclusive_data();
    void temporaryFilesArePrivateAndExclusive();
    void foreignLinkInSharedFolderIsNotFollowed();

private:
    QByteArray path(const QByteArray &name) const { return m_folder + '/' + name; }
    void open(const QByteArray &name);
    void saveAs(const QByteArray &name);
    void press(Qt::Key key);
    QStringList messages() const;
    QList<QPair<int, QByteArray>> startsSoFar();
    pid_t saveInChild(bool traced = false, bool refuseUnnamed = false);

    std::unique_ptr<QTemporaryDir> m_root;
    QByteArray m_folder; // the scripts' folder inside m_root
    QByteArray m_log;
    std::unique_ptr<MessageBoxAnswerer> m_boxes;
    QByteArray m_originalPath;
    QString m_originalDirectory;
};
