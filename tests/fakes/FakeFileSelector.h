#pragma once

#include "FileSelector.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QStringList>
#include <memory>
#include <stdexcept>

// Open and save panels and a folder chooser that answer with what the test
// queued, in order (nothing queued answers as a cancel), and remember what
// they were asked. With `holdDirectory` (`holdSave`) set, the folder chooser
// (the save panel) stays open until the test calls answerDirectory()
// (answerSave()): the test can act meanwhile, as a user could while the
// desktop's dialog is up.
class FakeFileSelector : public FileSelector {
public:
    QStringList openAnswers;
    QStringList saveAnswers;
    QStringList directoryAnswers;
    QStringList titles;
    QStringList suggestedNames; // what the save panel proposed, in order
    int directoryRequests = 0;
    int saveRequests = 0;
    bool fail = false;
    bool holdDirectory = false;
    bool holdSave = false;

    bool isDirectoryOpen() const { return bool(_pending); }
    bool isSaveOpen() const { return bool(_pending); }
    void answerSave(const QString& answer) { answerDirectory(answer); }
    // Closes the held folder chooser with `answer` (empty: cancelled).
    void answerDirectory(const QString& answer) {
        if (!_pending) return;
        auto pending = std::move(_pending);
        pending->addResult(answer);
        pending->finish();
    }

    QCoro::Task<QString> openFile(QString title, QStringList) override {
        titles << title;
        if (fail) throw std::runtime_error("selector unavailable");
        co_return openAnswers.isEmpty() ? QString() : openAnswers.takeFirst();
    }
    QCoro::Task<QString> saveFile(QString title, QString suggestedName, QStringList) override {
        titles << title;
        suggestedNames << suggestedName;
        ++saveRequests;
        if (fail) throw std::runtime_error("selector unavailable");
        if (holdSave) {
            _pending = std::make_shared<QPromise<QString>>();
            _pending->start();
            QFuture<QString> future = _pending->future();
            const QString answer = co_await future;
            co_return answer;
        }
        co_return saveAnswers.isEmpty() ? QString() : saveAnswers.takeFirst();
    }
    QCoro::Task<QString> chooseDirectory(QString title) override {
        titles << title;
        ++directoryRequests;
        if (fail) throw std::runtime_error("selector unavailable");
        if (holdDirectory) {
            _pending = std::make_shared<QPromise<QString>>();
            _pending->start();
            QFuture<QString> future = _pending->future();
            const QString answer = co_await future;
            co_return answer;
        }
        co_return directoryAnswers.isEmpty() ? QString() : directoryAnswers.takeFirst();
    }

private:
    std::shared_ptr<QPromise<QString>> _pending;
};
