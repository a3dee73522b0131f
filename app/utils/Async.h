#pragma once

#include <QCoroTask>
#include <QString>

// Starts a task without waiting for it ("without waiting"). A failure that
// escapes it is logged with `what`, never lost silently.
void startDetached(QCoro::Task<void> task, QString what);
