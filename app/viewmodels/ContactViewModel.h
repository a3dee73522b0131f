#pragma once

#include "ViewModel.h"

#include <QCoroTask>
#include <QString>
#include <optional>

// A message to the administrators through the backend's contact endpoint
// (no session needed): whether it is on its way, and the text that says how
// it went. Never throws.
class ContactViewModel : public ViewModel {
    Q_OBJECT
public:
    using ViewModel::ViewModel;

    bool isSending() const { return _sending; }
    const std::optional<QString>& status() const { return _status; }
    bool statusIsError() const { return _statusIsError; }

    // Sends the message; true when the backend took it. Refused while another is on its way.
    QCoro::Task<bool> send(QString email, QString message, QString name, QString subject);
    // Forgets the status text.
    void clearStatus();

private:
    bool _sending = false;
    std::optional<QString> _status;
    bool _statusIsError = false;
};
