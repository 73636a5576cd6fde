// The open and save dialogs of the main window.
#include "FileDialog.h"

#include "Placement.h"
#include "Program.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QScreen>

namespace {

// Centres the dialog's outer frame horizontally and at one third of the free
// height of the monitor that shows the active window, once it has its size.
class ThirdHeightPlacement : public QObject
{
public:
    explicit ThirdHeightPlacement(QWidget *monitorOf, QObject *parent)
        : QObject(parent), m_monitorOf(monitorOf)
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            place(static_cast<QWidget *>(watched));
        return false;
    }

private:
    void place(QWidget *dialog)
    {
        QScreen *screen = m_monitorOf ? m_monitorOf->screen() : QGuiApplication::primaryScreen();
        if (!screen)
            return;
        const QRect monitor = screen->geometry();
        Placement::placeByFrame(dialog, [monitor](const QSize &outer) {
            return QPoint(monitor.left() + (monitor.width() - outer.width()) / 2,
                          monitor.top() + (monitor.height() - outer.height()) / 3);
        });
    }

    QPointer<QWidget> m_monitorOf;
};

// "Text files|*.txt" becomes Qt's "Text files (*.txt)".
QString qtFilter(const QString &filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList entries;
    for (int i = 0; i + 1 < parts.size(); i += 2)
        entries << QStringLiteral("%1 (%2)").arg(parts[i], parts[i + 1]);
    return entries.join(QStringLiteral(";;"));
}

} // namespace

FileDialog::FileDialog(Kind kind, const QString &filter, QByteArray fileName)
    : m_kind(kind), m_filter(filter), m_fileName(std::move(fileName))
{
}

bool FileDialog::execute()
{
    const QPointer<QWidget> active = QApplication::activeWindow();
    QWidget *owner = Program::dialogOwner();
    QFileDialog dialog(owner);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setAcceptMode(m_kind == Kind::Open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    // A typed name of a file that does not exist is accepted by both dialogs.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(qtFilter(m_filter));
    dialog.setDirectory(QDir::currentPath());
    if (!m_fileName.isEmpty())
        dialog.selectFile(QFile::decodeName(m_fileName));
    dialog.installEventFilter(new ThirdHeightPlacement(owner, &dialog));

    const bool confirmed = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
    // The window that was active before the dialog is active again.
    if (active)
        active->activateWindow();
    if (!confirmed)
        return false;
    const QString chosen = QFileInfo(dialog.selectedFiles().constFirst()).absoluteFilePath();
    m_fileName = QFile::encodeName(chosen);
    QDir::setCurrent(QFileInfo(chosen).absolutePath());
    return true;
}
