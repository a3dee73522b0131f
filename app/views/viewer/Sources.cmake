# The in-window file viewer: the page, one pane per kind of file and the
# factory that picks it.
list(APPEND APP_UI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/FileViewerView.h ${CMAKE_CURRENT_LIST_DIR}/FileViewerView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ViewerPane.h ${CMAKE_CURRENT_LIST_DIR}/ViewerPane.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ViewerPaneFactory.h ${CMAKE_CURRENT_LIST_DIR}/ViewerPaneFactory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZoomableImageView.h ${CMAKE_CURRENT_LIST_DIR}/ZoomableImageView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ImagePane.h ${CMAKE_CURRENT_LIST_DIR}/ImagePane.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PdfPane.h ${CMAKE_CURRENT_LIST_DIR}/PdfPane.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TextDocuments.h ${CMAKE_CURRENT_LIST_DIR}/TextDocuments.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TextPane.h ${CMAKE_CURRENT_LIST_DIR}/TextPane.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MediaPane.h ${CMAKE_CURRENT_LIST_DIR}/MediaPane.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WebVideoPane.h ${CMAKE_CURRENT_LIST_DIR}/WebVideoPane.cpp
)
