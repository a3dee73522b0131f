/*
 * Starts the engine while the view is being built. A failed load throws nothing here: it is logged
 * and kept in _started, so the view still exists and its owner has to ask started().
 */
#include "EngineView.h"

#include "Engine.h"

#include <QVBoxLayout>
#include <cstdio>

EngineView::EngineView(const QString& frameworksDir, QWidget* parent)
    : QWidget(parent)
    , _engine(new Engine(this, frameworksDir, this)) {
    setObjectName(QStringLiteral("engineView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _started = _engine->run();
    if (!_started)
        std::fprintf(stderr, "❌ No se pudo cargar App: %s\n", _engine->errorString().toUtf8().constData());
}

BinaryMessenger* EngineView::messenger() const {
    return _engine->messenger();
}
