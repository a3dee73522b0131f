#pragma once

#include "ViewerPane.h"

#include <QCoroTask>
#include <QPointer>

class QPlainTextEdit;
class QTextBrowser;

// Text, Markdown and RTF, decoded and laid out off the interface thread; Word
// files and unreadable RTF get a message with ways to open them outside.
class TextPane : public ViewerPane {
    Q_OBJECT
public:
    using ViewerPane::ViewerPane;

    void start() override;

    QPlainTextEdit* textView() const;
    QTextBrowser* markdownView() const;

private:
    static QCoro::Task<void> _fetch(QPointer<TextPane> self);

    QPointer<QPlainTextEdit> _textView;
    QPointer<QTextBrowser> _markdownView;
};
