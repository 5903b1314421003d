/*
 * Keeps the url and finished flag of a mission and announces completion to listeners.
 */
#include "AbstractMission.h"

#include "LauncherLogger.h"
#include "ReportTexts.h"

namespace Zarvek {

AbstractMission::AbstractMission(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<AbstractMission::State>("AbstractMission::State");
}

AbstractMission::~AbstractMission() = default;

ErrorCode AbstractMission::setUrl(const QUrl &url)
{
    // Stored before the check, so an invalid url still replaces the old one.
    m_url = url;
    if (!url.isValid()) {
        LauncherLogger::error(ErrorCode::InvalidUrl, QString::fromLatin1(ReportText::kUrlNotValid), QString());
        return ErrorCode::InvalidUrl;
    }
    return ErrorCode::Success;
}

void AbstractMission::setFinished(bool finished)
{
    m_finished = finished;
    // Going back to false is silent.
    if (finished)
        emit this->finished();
}

} // namespace Zarvek
