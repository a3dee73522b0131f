# The in-window file viewer and its rules.
list(APPEND APP_UI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/FileViewerRules.h ${CMAKE_CURRENT_LIST_DIR}/FileViewerRules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileViewerView.h ${CMAKE_CURRENT_LIST_DIR}/FileViewerView.cpp
)
