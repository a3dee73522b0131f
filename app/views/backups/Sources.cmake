# The administration's backups tab.
list(APPEND APP_UI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/AdminBackupsView.h ${CMAKE_CURRENT_LIST_DIR}/AdminBackupsView.cpp
)
