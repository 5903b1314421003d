#pragma once

#include <QString>
#include <QUrl>

namespace Platform {

// An address on a content server: relative resolved against the base address
// as a URL reference. The base is taken as a folder whether or not it ends in
// "/", so "http://h/cdn" and "http://h/cdn/" give the same addresses; a
// relative that is itself absolute, or begins with "/", replaces the base or
// its path.
QUrl contentAddress(const QString &base, const QString &relative);

// The launcher version document "version/version.json" below the launcher
// content server's base address, without a query. Both programs read it.
QUrl launcherVersionDocumentAddress(const QString &launcherCdnBase);

} // namespace Platform
