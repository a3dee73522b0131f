#pragma once

#include "StandardMethodCodec.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

class BinaryMessenger;

// A named channel on a messenger that carries method calls in the standard
// method encoding. One side invokes methods; the other sets a handler.
class MethodChannel {
public:
    // The handler answers each call. It is a plain function (or a lambda without
    // captures) so that the task it returns owns everything it uses.
    using Handler = QCoro::Task<MethodResult> (*)(MethodCall call);

    MethodChannel(BinaryMessenger* messenger, QString name);

    const QString& name() const { return _name; }

    // Calls `method` and waits for the answer ("not implemented" when nobody handles it).
    QCoro::Task<MethodResult> invokeMethod(QString method, QCborValue arguments = QCborValue());
    // Calls `method` without looking at the answer.
    void invokeMethodIgnoringResult(const QString& method, const QCborValue& arguments = QCborValue());

    // Installs the handler of this channel; nullptr removes it. A handler that
    // throws answers with an error.
    void setMethodCallHandler(Handler handler);

private:
    QPointer<BinaryMessenger> _messenger;
    QString _name;
};
