#pragma once

#include "controls/AppPageScaffold.h"

class AppForm;
class QWidget;

// Fills `page` with a pushed page: the scaffold with `title` and its leading
// button, and a scrollable form that validates each field once touched.
// Returns the form, for the caller to lay its fields into.
AppForm* installFormPage(QWidget* page, const QString& title, AppPageLeading leading);
