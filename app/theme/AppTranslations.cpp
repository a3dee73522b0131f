#include "AppTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool AppTranslations::installQtSpanish() {
    static QTranslator* installed = nullptr;
    // Dates, numbers and Qt's pickers (the calendar's months and days) in
    // Spanish whatever the system's locale is.
    QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
    if (installed) return true;
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral("qtbase_es"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
    return true;
}
