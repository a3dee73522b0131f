#pragma once

#include "theme/AppColors.h"

#include <QByteArray>
#include <QFont>

class QTextDocument;
class QThread;

// The colours and font a text document is prepared with in a worker thread.
struct TextStyle {
    AppColors colors;
    QFont font;
    bool monospace = false;
};

// A prepared text: a document ready to show (moved to the interface thread),
// or the message to show instead.
struct PreparedText {
    enum class Kind { empty, word, rtfMessage, plain, markdown } kind = Kind::empty;
    QTextDocument* document = nullptr;
};

// What the text file is, as the viewer decided from its address and name.
struct TextKind {
    bool word = false;
    bool markdown = false;
    bool rtf = false;
};

// Runs in a worker thread: decodes the bytes and builds the document to show
// (Markdown with the viewer's style, RTF reduced to its words, or plain
// text), moved to `target` for the interface to take.
PreparedText prepareText(const QByteArray& bytes, TextKind kind, TextStyle style, QThread* target);
