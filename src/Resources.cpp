/*
 * Registers two Qt resource collections; Q_INIT_RESOURCE must be used outside any namespace, hence
 * the global helper.
 */
#include "Resources.h"

#include <QtGlobal>

static void initLauncherResources()
{
    Q_INIT_RESOURCE(ZarvekLauncher);
    Q_INIT_RESOURCE(ZarvekTranslations);
}

namespace Zarvek {

void initResources()
{
    initLauncherResources();
}

} // namespace Zarvek
