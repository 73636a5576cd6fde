// The application shell: the creation of the windows, the message loop, the
// start-up failure report and shutdown.
#pragma once

#include <platform/Program.h>

#include <functional>
#include <new>

// How whoever started the program asked for its main window to appear.
enum class ShowCommand
{
    Normal,
    Maximised,
    Minimised
};

namespace Application {

// Loads the pictures and sets the application icon; needs the QApplication.
void initialise();

// Creates a window the way every window of the program is created: the reference
// holds the object before its construction starts, so that code running during the
// construction already finds it there, and is null again if the construction fails.
template <typename Form> void createForm(Form *&reference)
{
    void *memory = ::operator new(sizeof(Form));
    reference = static_cast<Form *>(memory);
    try {
        new (memory) Form();
    } catch (...) {
        reference = nullptr;
        ::operator delete(memory);
        throw;
    }
    Program::registerWindow(reference);
}

// Creates Main, About and Welcome, in that order.
void createAllForms();

// The part of the message loop before its first message: the main window appears
// in the state the show command asks for.
void showMainWindow(ShowCommand command);

// Hides every window and destroys them, the last created first.
void shutdown();

// The whole program: start-up, message loop, shutdown. Returns the exit code:
// 0 after a normal end, 1 when the start-up failed before the message loop.
int runProgram(const char *programPath, ShowCommand command,
               const std::function<void()> &createForms = createAllForms);

} // namespace Application
