#include "Resources.h"

#include <QtGlobal>

static void initLauncherResources()
{
    Q_INIT_RESOURCE(ZarvekLauncher);
}

namespace Zarvek {

void initResources()
{
    initLauncherResources();
}

} // namespace Zarvek
