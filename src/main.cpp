#include "StartSequence.h"

#include "platform/gui/MessageBoxNotifier.h"

int main(int argc, char *argv[])
{
    // The player answers the launcher's questions in message boxes.
    Platform::MessageBoxNotifier::installAsDefault();
    return Zarvek::launcherMain(argc, argv);
}
