#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <functional>

// A local HTTP server whose answers the test scripts: for what a correct
// backend never does (two 401s at once, a refresh answered 500, an answer of
// the wrong shape, no answer at all).
class ScriptedHttpServer : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray path; // without the query
        QByteArray query;
        QHash<QByteArray, QByteArray> headers; // lower-case names
        QByteArray body;
    };
    struct Response {
        int status = 200;
        QByteArray body = "{}";
        QByteArray contentType = "application/json";
        int delayMs = 0;          // wait before answering
        bool neverAnswer = false; // keep the connection open without a word
    };
    using Handler = std::function<Response(const Request&)>;

    explicit ScriptedHttpServer(Handler handler, QObject* parent = nullptr);
    QString baseUrl() const;
    const QList<Request>& requests() const { return _requests; }
    int count(const QByteArray& path) const;
    void setHandler(Handler h) { _handler = std::move(h); }

private:
    void onConnection();
    QTcpServer _server;
    Handler _handler;
    QList<Request> _requests;
};
