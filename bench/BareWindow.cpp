// The start-up baseline: the least a Qt Widgets program does to show a window
// of the main window's size.
#include <QApplication>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.resize(qEnvironmentVariableIntValue("ORVO_BENCH_WIDTH"),
                  qEnvironmentVariableIntValue("ORVO_BENCH_HEIGHT"));
    window.show();
    return QApplication::exec();
}
