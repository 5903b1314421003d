#pragma once

#include <QImage>
#include <QList>
#include <QPoint>
#include <QString>
#include <QWindow>

// What a player does on the desktop, done through xdotool and the screen: finds
// a program's window, clicks into it, looks at it. Window points are relative
// to the window's top-left corner.
namespace DesktopUser {

// The visible windows of a process of this size (0 x 0: any size).
QList<WId> visibleWindows(qint64 pid, const QSize &size = QSize());
bool isVisible(WId window);
// Clicks the left button at the point, then moves the pointer off the window,
// so no hover look stays behind.
bool click(WId window, const QPoint &point);
// The window as it is on the screen, pages of web views included.
QImage look(WId window);

// The running processes whose program is this file.
QList<qint64> processesOf(const QString &programPath);

} // namespace DesktopUser
