// A build of the program whose start-up fails while the windows are created,
// for the end-to-end test of the start-up failure report.
#include <errors/Errors.h>
#include <windows/Application.h>
#include <windows/Unit1.h>

#include <QWidget>

namespace {

class FailingForm : public QWidget
{
public:
    FailingForm() { throw EFCreateError("Cannot create file \"\". Start-up failed for a test"); }
};

FailingForm *Failing = nullptr;

} // namespace

int main(int, char **argv)
{
    return Application::runProgram(argv[0], ShowCommand::Normal, [] {
        Application::createForm(Main);
        Application::createForm(Failing);
    });
}
