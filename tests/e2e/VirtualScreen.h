#pragma once

#include <QString>

// An X server of the test's own (Xvfb, 1920 x 1080), so no other program's
// window covers the launcher's while the test clicks into it or looks at it.
// Started before the application object, which connects to it through DISPLAY.
class VirtualScreen
{
public:
    VirtualScreen() = default;
    ~VirtualScreen();

    VirtualScreen(const VirtualScreen &) = delete;
    VirtualScreen &operator=(const VirtualScreen &) = delete;

    // Starts the server and points DISPLAY at it; false, with the reason, when it does not come up.
    bool start(QString *error);
    QString display() const { return m_display; }

private:
    qint64 m_pid = 0;
    QString m_display;
};
