# Dialogs, the file viewer and the stored-picture controls.
list(APPEND APP_UI_SOURCES
)
