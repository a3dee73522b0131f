# The in-window file viewer.
list(APPEND APP_UI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/FileViewerView.h ${CMAKE_CURRENT_LIST_DIR}/FileViewerView.cpp
)
