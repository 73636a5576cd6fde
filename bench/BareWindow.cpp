// The start-up baseline: the least a Qt Widgets program does to show a window
// of the main window's size; with ORVO_BENCH_TEXT set, the least a program
// that shows a line of text does, which loads the font database first.
#include <QApplication>
#include <QLabel>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.resize(qEnvironmentVariableIntValue("ORVO_BENCH_WIDTH"),
                  qEnvironmentVariableIntValue("ORVO_BENCH_HEIGHT"));
    if (qEnvironmentVariableIsSet("ORVO_BENCH_TEXT"))
        new QLabel(QStringLiteral("Orvo IDE"), &window);
    window.show();
    return QApplication::exec();
}
