#pragma once

#include <QString>

// Outgoing mail. Messages are written as RFC 5322 files into the outbox
// folder (<data>/outbox), one .eml file each, readable only by the owner
// because they carry reset links.
class Mailer {
public:
    Mailer(QString outboxDir, QString fromAddress);

    // Returns false when the message could not be stored.
    bool send(const QString& to, const QString& subject, const QString& textBody);

private:
    QString _outboxDir;
    QString _from;
};
