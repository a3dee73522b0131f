# The window's content: the session gate and the main window with its destinations.
list(APPEND APP_UI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ContentView.h ${CMAKE_CURRENT_LIST_DIR}/ContentView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KeyboardShortcutsDialog.h ${CMAKE_CURRENT_LIST_DIR}/KeyboardShortcutsDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MainView.h ${CMAKE_CURRENT_LIST_DIR}/MainView.cpp
)
