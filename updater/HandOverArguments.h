#pragma once

#include <QString>
#include <QStringList>

// The updater runs with administrator rights on Windows, so its command line
// is no one's to choose: it writes only into its own folder (where the launcher
// copies it) and starts only the launcher program in that folder.
namespace HandOverArguments {

// Empty when the command line (the program path first, then the launcher's
// four arguments) names the updater's own folder and the launcher program in
// it; otherwise why it is refused.
QString refusal(const QStringList &arguments, const QString &ownFolder);

} // namespace HandOverArguments
