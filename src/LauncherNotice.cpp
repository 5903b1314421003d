/*
 * Supplies the wording of the launcher's message boxes, titles and bodies alike, and one helper
 * that shows a body through the current notifier. The texts are looked up with tr at the moment of
 * the call and nothing is stored here, so a caller gets the language in force then. Text fetched
 * before a language change keeps its old wording.
 */
#include "LauncherNotice.h"

#include "platform/Notifier.h"

#include <QObject>

namespace Zarvek {

QString LauncherNotice::noticeTitle()
{
    // The Chinese source is also the catalogue key, in the QObject context: rewording it, or
    // calling another class's tr, misses the translation and shows the source text.
    return QObject::tr("提示");
}

QString LauncherNotice::warningTitle()
{
    return QObject::tr("警告");
}

QString LauncherNotice::severeErrorTitle()
{
    return QObject::tr("严重错误");
}

QString LauncherNotice::cipherErrorTitle()
{
    return QObject::tr("加密出错");
}

QString LauncherNotice::launcherUpdateTitle()
{
    return QObject::tr("更新启动器");
}

// Written in English: no catalogue is loaded yet when it is shown.
QString LauncherNotice::alreadyRunningTitle()
{
    return QObject::tr("Notice");
}

QString LauncherNotice::alreadyRunning()
{
    return QObject::tr("Launcher is running");
}

QString LauncherNotice::configUnreadable()
{
    return QObject::tr("读取配置文件失败，请重新打开启动器");
}

QString LauncherNotice::configInvalid()
{
    return QObject::tr("配置文件不正确，请重新下载并安装启动器");
}

QString LauncherNotice::installDirMissing()
{
    return QObject::tr("安装路径不存在，请重新指定安装路径");
}

QString LauncherNotice::noRoomForInstall()
{
    return QObject::tr("空间不足，请重新选择安装位置");
}

QString LauncherNotice::downloadFailed()
{
    return QObject::tr("下载遇到未知错误，请重新下载");
}

QString LauncherNotice::extractionFailed()
{
    return QObject::tr("解压失败，遇到未知错误，请重新下载");
}

QString LauncherNotice::noRoomToExtract()
{
    return QObject::tr("空间不足，解压失败，请清理磁盘空间后重试");
}

QString LauncherNotice::launcherIncomplete()
{
    return QObject::tr("启动器不完整，请卸载并重新安装启动器！");
}

QString LauncherNotice::gameIncomplete()
{
    return QObject::tr("游戏不完整，请卸载并重新下载安装游戏！");
}

QString LauncherNotice::packageListBroken()
{
    return QObject::tr("游戏资源列表已损坏，请联系官方客服");
}

QString LauncherNotice::serversUnreachable()
{
    return QObject::tr("网络异常：无法连接网络及更新程序，请检查网络情况");
}

QString LauncherNotice::launcherUpdateQuestion()
{
    return QObject::tr("有新版本的启动器可用，是否现在更新？");
}

// Icon, title and button are fixed: whatever the text, the box is critical, headed by noticeTitle
// and offers Ok alone.
void LauncherNotice::tell(const QString &text)
{
    Platform::Notifier::current().show(Platform::Notifier::Icon::Critical, noticeTitle(), text,
                                       Platform::Notifier::Ok);
}

} // namespace Zarvek
