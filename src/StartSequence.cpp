#include "StartSequence.h"

#include <QApplication>

namespace Zarvek {

int runStartSequence(QApplication &app)
{
    return app.exec();
}

} // namespace Zarvek
