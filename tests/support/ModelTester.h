#pragma once

#include <QAbstractItemModel>
#include <QAbstractItemModelTester>

// Checks every change `model` announces against what it then reports (row
// counts, indexes, parents, data), for as long as the model lives. A fault
// aborts the test at the change that broke the rules.
inline void checkModelForItsLife(QAbstractItemModel* model) {
    new QAbstractItemModelTester(model, QAbstractItemModelTester::FailureReportingMode::Fatal, model);
}
