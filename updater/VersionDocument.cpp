/*
 * Turns the raw bytes of the version document into a plain struct. No step reports an error:
 * broken JSON, an absent member or an unsuitable type ends as an empty string or 0, so the caller
 * must judge the values. Version and size accept several JSON types, while the name and checksum
 * must be JSON strings.
 */
#include "VersionDocument.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

namespace {

// A number as whole decimal text: no point, no exponent, whatever its size.
QString wholeNumberText(double value)
{
    if (!std::isfinite(value))
        return QString();
    // Truncating first keeps 12.9 as "12"; formatting with no decimals alone would round it to
    // "13".
    return QString::number(std::trunc(value), 'f', 0);
}

QString readVersion(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
        return wholeNumberText(value.toDouble());
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    default:
        return QString();
    }
}

qint64 readSize(const QJsonValue &value)
{
    if (value.isDouble()) {
        const double number = std::trunc(value.toDouble());
        // Out of range would be undefined as a cast; such a size is no size.
        if (!std::isfinite(number) || number < -9.2e18 || number > 9.2e18)
            return 0;
        return static_cast<qint64>(number);
    }
    if (value.isString()) {
        bool ok = false;
        // The whole text must be a base-10 number: "1048576" is read exactly, while "12.5" or a
        // value beyond 64 bits gives 0. Negative sizes pass through.
        const qint64 size = value.toString().toLongLong(&ok, 10);
        return ok ? size : 0;
    }
    return 0;
}

} // namespace

VersionDocument VersionDocument::parse(const QByteArray &body)
{
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    VersionDocument document;
    document.packageVersion = readVersion(object.value(QLatin1String("packageVersion")));
    document.launcherName = object.value(QLatin1String("launcher_name")).toString();
    document.md5 = object.value(QLatin1String("md5")).toString();
    document.fileSize = readSize(object.value(QLatin1String("fileSize")));
    return document;
}
