#pragma once

#include <QString>

// Moves this process, and every process it starts later, into a network of its
// own: a loopback interface and an empty one that stands for the machine's
// link. There the launcher's built-in service addresses (the stand-in
// publisher's default ports on 127.0.0.1) can be served without touching the
// machine's own ports, which other programs and tests use.
namespace PrivateNetwork {

// Call before any thread starts. False, with the reason, when the system
// refuses a network namespace.
bool enter(QString *error);

} // namespace PrivateNetwork
