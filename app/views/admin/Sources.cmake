# The administration panel: users, catalogs, contact messages, statistics, user detail.
list(APPEND APP_UI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/AdminCatalogsListView.h ${CMAKE_CURRENT_LIST_DIR}/AdminCatalogsListView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AdminContactMessagesView.h ${CMAKE_CURRENT_LIST_DIR}/AdminContactMessagesView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AdminStatisticsView.h ${CMAKE_CURRENT_LIST_DIR}/AdminStatisticsView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AdminUserDetailView.h ${CMAKE_CURRENT_LIST_DIR}/AdminUserDetailView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AdminUsersListView.h ${CMAKE_CURRENT_LIST_DIR}/AdminUsersListView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AdminView.h ${CMAKE_CURRENT_LIST_DIR}/AdminView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CreateUserDialog.h ${CMAKE_CURRENT_LIST_DIR}/CreateUserDialog.cpp
)
