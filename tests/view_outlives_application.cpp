// A program that ends its application while views it never deletes are still
// working out their row heights in the background, for TextView_test: the
// application's end must wait for that work, which reads Qt's font database,
// and the program must exit normally without a word on its error output.
#include <editor/view/TextView.h>

#include <QApplication>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWindow>

#include <cstdio>

// Never deleted, as a window may be at the end of a program; held here, so
// that the leak checker of a sanitized run sees it is still reachable.
QWidget *window = nullptr;

int main(int argc, char **argv)
{
    auto *application = new QApplication(argc, argv);
    window = new QWidget;
    auto *layout = new QVBoxLayout(window);
    auto *edit = new QLineEdit;
    layout->addWidget(edit);
    // Several fonts, whose threads take turns at the font database, so that
    // some are still at work when the application ends.
    std::vector<TextView *> views;
    for (int pixelSize = 20; pixelSize < 28; ++pixelSize) {
        auto *view = new TextView;
        QFont font = view->font();
        font.setPixelSize(pixelSize);
        view->setFont(font);
        layout->addWidget(view);
        views.push_back(view);
    }
    window->show();
    edit->setFocus();
    while (!window->windowHandle() || !window->windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Empty and without the focus, their first paint starts the background work.
    for (TextView *view : views)
        view->viewport()->repaint();
    for (TextView *view : views) {
        if (view->metrics().rowsKnown()) {
            std::fprintf(stderr, "a row height was known before its paint\n");
            return 1;
        }
    }
    delete application;
    // Every thread was done with the font database before the application went.
    for (TextView *view : views) {
        if (!view->metrics().rowsKnown()) {
            std::fprintf(stderr, "a row height was still being worked out\n");
            return 1;
        }
    }
    return 0;
}
