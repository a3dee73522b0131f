#pragma once

#include "FilePicker.h"

#include <QList>
#include <QStringList>
#include <stdexcept>

// A file picker that answers with the paths the test queued, in order, and
// remembers what it was asked. With nothing queued it answers as a cancel.
class FakeFilePicker : public FilePicker {
public:
    QList<QStringList> answers;
    QList<FilePickRequest> requests;
    bool fail = false;

    QCoro::Task<QStringList> pickFiles(FilePickRequest request) override {
        requests.append(request);
        if (fail) throw std::runtime_error("picker unavailable");
        const QStringList answer = answers.isEmpty() ? QStringList() : answers.takeFirst();
        co_return answer;
    }
};
