// The program's entry; everything else lives in the orvo_core library.
#include <windows/Application.h>

int main(int, char **argv)
{
    return Application::runProgram(argv[0], ShowCommand::Normal);
}
