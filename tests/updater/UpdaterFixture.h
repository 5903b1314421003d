#pragma once

// A launcher folder for driving the updater: a fake launcher program that
// records how it was started, the 7-Zip link, and release packages made by the
// real 7-Zip.

#include "TestFiles.h"
#include "TestPaths.h"
#include "UserFolders.h"

#include "platform/ExecutableName.h"

#include <QtTest>

#include <QCryptographicHash>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

class LauncherFolder
{
public:
    LauncherFolder()
    {
        QVERIFY(m_root.isValid());
        // A space in the path: every path must reach 7-Zip and the launcher whole.
        QVERIFY(QDir().mkpath(dir()));
        QVERIFY(QDir().mkpath(tempDir()));
    }

    QString root() const { return m_root.path(); }
    QString dir() const { return m_root.path() + QStringLiteral("/Zarvek Launcher"); }
    // Stands in for the system's temporary folder, so leftovers can be seen.
    QString tempDir() const { return m_root.path() + QStringLiteral("/tmp"); }
    // Where the single-instance guard lives, for the updater and the test alike.
    QString runtimeDir() const { return m_root.path() + QStringLiteral("/runtime"); }
    QString path(const QString &relative) const { return dir() + QLatin1Char('/') + relative; }
    QString exePath() const { return path(Platform::executableName(QStringLiteral("ZarvekLauncher"))); }
    QString recordPath() const { return m_root.path() + QStringLiteral("/started.txt"); }

    static void writeFile(const QString &filePath, const QByteArray &content)
    {
        QDir().mkpath(QFileInfo(filePath).absolutePath());
        QFile file(filePath);
        QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(filePath));
        QCOMPARE(file.write(content), qint64(content.size()));
    }

    static QByteArray readFile(const QString &filePath)
    {
        QFile file(filePath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // A launcher program that writes its marker and its arguments, one a line,
    // to the record file. Written without execute modes where asked, as an
    // archive made on Windows carries none.
    QByteArray launcherScript(const QByteArray &marker) const
    {
        return "#!/bin/sh\n"
               "{ printf '%s\\n' '" + marker + "' \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '"
               + recordPath().toUtf8() + ".part' && mv '" + recordPath().toUtf8() + ".part' '"
               + recordPath().toUtf8() + "'\n";
    }

    void installLauncher(const QByteArray &marker = "old launcher")
    {
        writeFile(exePath(), launcherScript(marker));
        QVERIFY(QFile::setPermissions(exePath(), QFile::permissions(exePath()) | QFileDevice::ExeOwner
                                                     | QFileDevice::ExeGroup | QFileDevice::ExeOther));
    }

    void linkSevenZip()
    {
        const QString source = QDir(TestPaths::binDir()).filePath(Platform::executableName(QStringLiteral("7z")));
        QVERIFY2(QFileInfo::exists(source), qPrintable(source));
        QVERIFY(QFile::link(source, path(Platform::executableName(QStringLiteral("7z")))));
    }

    // A stand-in 7-Zip that ends with the given code and does nothing else.
    void installSevenZipExitingWith(int code)
    {
        const QString sevenZip = path(Platform::executableName(QStringLiteral("7z")));
        writeFile(sevenZip, "#!/bin/sh\nexit " + QByteArray::number(code) + "\n");
        QVERIFY(QFile::setPermissions(sevenZip, QFile::permissions(sevenZip) | QFileDevice::ExeOwner));
    }

    // A zip made by the real 7-Zip from the given files (relative path -> content),
    // encrypted when a password is given.
    void makePackage(const QString &zipPath, const QMap<QString, QByteArray> &files,
                     const QString &password = QString())
    {
        QTemporaryDir staging;
        QVERIFY(staging.isValid());
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            writeFile(staging.filePath(it.key()), it.value());
        QDir().mkpath(QFileInfo(zipPath).absolutePath());
        QFile::remove(zipPath);
        QProcess zip;
        zip.setWorkingDirectory(staging.path());
        QStringList arguments = {QStringLiteral("a"), QStringLiteral("-tzip"), zipPath, QStringLiteral("*")};
        if (!password.isEmpty())
            arguments.append(QStringLiteral("-p") + password);
        zip.start(QDir(TestPaths::binDir()).filePath(Platform::executableName(QStringLiteral("7z"))), arguments);
        QVERIFY(zip.waitForFinished(60000));
        QVERIFY2(zip.exitCode() == 0, zip.readAll().constData());
    }

    // A zip written entry by entry, names as given: for entries that no
    // archiver would make, such as "../x" or a link (stored, Unix modes).
    struct RawEntry
    {
        QByteArray name;
        QByteArray data; // a link's target for a link
        bool isLink = false;
    };

    static void makeRawZip(const QString &zipPath, const QList<RawEntry> &entries)
    {
        QByteArray local;
        QByteArray central;
        QDataStream out(&local, QIODevice::WriteOnly);
        out.setByteOrder(QDataStream::LittleEndian);
        QDataStream dir(&central, QIODevice::WriteOnly);
        dir.setByteOrder(QDataStream::LittleEndian);
        for (const RawEntry &entry : entries) {
            const quint32 offset = quint32(local.size());
            const quint32 crc = crc32(entry.data);
            const quint32 mode = entry.isLink ? 0120777 : 0100644;
            out << quint32(0x04034b50) << quint16(10) << quint16(0) << quint16(0) << quint16(0) << quint16(0x21)
                << crc << quint32(entry.data.size()) << quint32(entry.data.size()) << quint16(entry.name.size())
                << quint16(0);
            out.writeRawData(entry.name.constData(), entry.name.size());
            out.writeRawData(entry.data.constData(), entry.data.size());
            dir << quint32(0x02014b50) << quint16((3 << 8) | 20) << quint16(10) << quint16(0) << quint16(0)
                << quint16(0) << quint16(0x21) << crc << quint32(entry.data.size()) << quint32(entry.data.size())
                << quint16(entry.name.size()) << quint16(0) << quint16(0) << quint16(0) << quint16(0)
                << quint32(mode << 16) << offset;
            dir.writeRawData(entry.name.constData(), entry.name.size());
        }
        QByteArray end;
        QDataStream tail(&end, QIODevice::WriteOnly);
        tail.setByteOrder(QDataStream::LittleEndian);
        tail << quint32(0x06054b50) << quint16(0) << quint16(0) << quint16(entries.size()) << quint16(entries.size())
             << quint32(central.size()) << quint32(local.size()) << quint16(0);
        writeFile(zipPath, local + central + end);
    }

    static quint32 crc32(const QByteArray &data)
    {
        quint32 crc = 0xffffffffu;
        for (const char byte : data) {
            crc ^= quint8(byte);
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
        return ~crc;
    }

    static QString md5Of(const QString &filePath)
    {
        return QString::fromLatin1(TestFiles::md5OfFile(filePath));
    }

    // The lines of a text file, without the empty one after the last newline.
    static QStringList readLines(const QString &filePath, bool localEncoding = false)
    {
        QFile file(filePath);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QByteArray bytes = file.readAll();
        QStringList lines = (localEncoding ? QString::fromLocal8Bit(bytes) : QString::fromUtf8(bytes))
                                .split(QLatin1Char('\n'));
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }

    // Every entry below a folder, hidden ones included, with its content: what a
    // rollback must give back byte for byte.
    static QMap<QString, QByteArray> snapshotOf(const QString &root)
    {
        QMap<QString, QByteArray> entries;
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            const QFileInfo info = it.fileInfo();
            const QString relative = QDir(root).relativeFilePath(info.filePath());
            if (info.isSymLink())
                entries.insert(relative, "link:" + info.symLinkTarget().toUtf8());
            else if (info.isDir())
                entries.insert(relative, "<folder>");
            else
                entries.insert(relative, readFile(info.filePath()));
        }
        return entries;
    }

    // The marker and arguments the launcher recorded; empty while it has not run.
    QStringList started() const { return readLines(recordPath()); }

    QMap<QString, QByteArray> snapshot() const { return snapshotOf(dir()); }

    QStringList tempLeftovers() const
    {
        return QDir(tempDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // The environment of the built updater: these folders, and no window shown.
    QProcessEnvironment updaterEnvironment() const
    {
        QProcessEnvironment environment = UserFolders::environment(tempDir(), runtimeDir());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return environment;
    }

    QStringList args(const QString &version, const QString &cdnUrl) const
    {
        return {path(Platform::executableName(QStringLiteral("Upvane_temp"))), version, cdnUrl, dir(), exePath()};
    }

private:
    QTemporaryDir m_root;
};
