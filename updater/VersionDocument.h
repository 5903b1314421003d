#pragma once

#include <QByteArray>
#include <QString>

// The members of the launcher version document "version/version.json" that the
// updater reads, each by the updater's own reading rule.
struct VersionDocument
{
    QString packageVersion;
    QString launcherName;
    QString md5;
    qint64 fileSize = 0;

    // A body that is not a JSON object reads as a document without members.
    static VersionDocument parse(const QByteArray &body);
};
