/*
 * Turns download failures into translated texts for display, without keeping any state.
 * requestFailed() chooses by network error and falls back on networkProblem(), which shows the
 * detail it is given; the others each cover one fixed kind of failure.
 */
#include "DownloadNotice.h"

#include "RetryPolicy.h"

#include <QObject>

namespace Zarvek {

// Translated in the context "QObject", as the catalogues hold them.

QString DownloadNotice::requestFailed(QNetworkReply::NetworkError err, int status, const QString &detail)
{
    // These errors have texts of their own, which win over the retry policy's view: a closed
    // connection never gets the text about spent retries.
    switch (err) {
    case QNetworkReply::ContentNotFoundError:
        return QObject::tr("网络异常：资源无法找到，请联系官方客服");
    case QNetworkReply::ContentAccessDenied:
        return QObject::tr("网络异常：连接访问被拒绝，已暂停下载，请检查网络情况");
    case QNetworkReply::RemoteHostClosedError:
        return QObject::tr("远程主机关闭连接，请稍后重试或检查网络连接。");
    default:
        break;
    }
    if (RetryPolicy::isTransient(err, status))
        return QObject::tr("网络连接失败，已达到最大重试次数，请稍后重试或检查网络连接。");
    return networkProblem(detail);
}

QString DownloadNotice::networkProblem(const QString &detail)
{
    return QObject::tr("网络异常：%1，已暂停下载").arg(detail);
}

QString DownloadNotice::encodedContent()
{
    return QObject::tr("服务器发送了压缩的内容，无法写入文件，请联系官方客服");
}

QString DownloadNotice::tooSlow()
{
    return QObject::tr("服务器响应过慢，已暂停下载，请稍后重试。");
}

QString DownloadNotice::sizeMismatch()
{
    return QObject::tr("服务器上的文件与资源列表不符，请联系官方客服");
}

QString DownloadNotice::digestFailed()
{
    return QObject::tr("文件校验失败，请稍后重试或联系官方客服");
}

QString DownloadNotice::writeFailed(const QString &what)
{
    return QObject::tr("写入文件失败：%1").arg(what);
}

} // namespace Zarvek
