/*
 * Wraps a new form in a scroll area and a titled page scaffold and installs the result on the
 * given widget.
 */
#include "FormPage.h"

#include "controls/AppForm.h"

#include <QFrame>
#include <QScrollArea>
#include <QVBoxLayout>

AppForm* installFormPage(QWidget* page, const QString& title, AppPageLeading leading) {
    auto* form = new AppForm;
    form->setValidationMode(AppValidationMode::onUserInteraction);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(form);
    auto* body = new QWidget;
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->addWidget(scroll);

    AppPageScaffoldOptions options;
    options.title = title;
    options.leading = leading;
    // The page must not have a layout yet, because Qt does not install a second one on the same
    // widget.
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new AppPageScaffold(options, body));
    return form;
}
