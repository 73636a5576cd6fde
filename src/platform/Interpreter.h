// Starting the script interpreter Orvo.exe: the program is looked up, started
// detached beside the editor, and a start that cannot happen is reported the way
// a desktop shell reports a program it cannot find.
#pragma once

class QWidget;

namespace Interpreter {

// The name of the interpreter's program, exactly as it is looked up.
inline constexpr char programName[] = "Orvo.exe";

// Starts the interpreter with no argument in the current working directory,
// in a session of its own, without waiting for it. When it cannot be found or
// started, a message box owned by the owner says so; nothing is thrown.
// The program is the first executable regular file named programName in the
// folder of the IDE's own executable, then in each absolute folder of the PATH.
// Empty and relative PATH entries are skipped: they name the working directory,
// which is the script's folder, and a script's folder must not be able to plant
// an interpreter.
void start(QWidget *owner);

} // namespace Interpreter
