#pragma once

#include <QList>

// Programs that a child of the test starts detached outlive the child: made
// the one they are handed to, the test can wait until every one has ended, a
// positive sign before it checks that such a program did nothing (or ran not
// at all).
namespace AdoptedProcesses {

// Call before starting the children. False where the system cannot hand
// orphans to this process (then nothing is known of them).
bool adopt();

// The children of this process that still run, ended ones not counted.
QList<qint64> running();

} // namespace AdoptedProcesses
