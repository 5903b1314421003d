// The launcher built from the same libraries as the product, for tests that run
// it as a child process with no one at the screen: its message boxes become
// lines on standard error ("notice <icon> [title] text"), answered with their
// default button or the first of Ok and Yes.
#include "StartSequence.h"

#include "platform/Notifier.h"

int main(int argc, char *argv[])
{
    static Platform::StderrNotifier lines;
    Platform::Notifier::setDefault(&lines);
    return Zarvek::launcherMain(argc, argv);
}
