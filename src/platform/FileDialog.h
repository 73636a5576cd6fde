// The open and save dialogs of the main window: Qt's own file dialog, shown
// modal for the whole application, remembering the name last confirmed in it.
#pragma once

#include <QByteArray>
#include <QString>

class QWidget;

class FileDialog
{
public:
    enum class Kind
    {
        Open,
        Save
    };

    // The filter is a caption and a pattern, as in "Text files|*.txt".
    FileDialog(Kind kind, const QString &filter, QByteArray fileName = {});

    // Shows the dialog and waits for it. On confirmation fileName() is the
    // chosen full path and the working directory is the file's folder; a
    // cancelled dialog changes nothing.
    bool execute();

    const QByteArray &fileName() const { return m_fileName; }

private:
    Kind m_kind;
    QString m_filter;
    QByteArray m_fileName;
};
