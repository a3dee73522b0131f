#pragma once

// Qt's own texts (file dialogs, context menus, standard buttons) in Spanish.
class AppTranslations {
public:
    // Makes Spanish (Spain) the application's default locale, loads Qt's Spanish catalogue (qtbase_es) from
    // Qt's translations folder and installs it on the application; false when it cannot be found. Call once
    // after the application object exists; later calls do nothing.
    static bool installQtSpanish();
};
