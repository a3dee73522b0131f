list(APPEND APP_UI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ContentView.h ${CMAKE_CURRENT_LIST_DIR}/ContentView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screens/LoginView.h ${CMAKE_CURRENT_LIST_DIR}/screens/LoginView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screens/RegisterView.h ${CMAKE_CURRENT_LIST_DIR}/screens/RegisterView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screens/ForgotPasswordView.h ${CMAKE_CURRENT_LIST_DIR}/screens/ForgotPasswordView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screens/FormPage.h ${CMAKE_CURRENT_LIST_DIR}/screens/FormPage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screens/MainView.h ${CMAKE_CURRENT_LIST_DIR}/screens/MainView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screens/AdvancedSearchView.h ${CMAKE_CURRENT_LIST_DIR}/screens/AdvancedSearchView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screens/CatalogsView.h ${CMAKE_CURRENT_LIST_DIR}/screens/CatalogsView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screens/CatalogDetailView.h ${CMAKE_CURRENT_LIST_DIR}/screens/CatalogDetailView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screens/CatalogExportFlow.h ${CMAKE_CURRENT_LIST_DIR}/screens/CatalogExportFlow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screens/dialogs/CreateCatalogDialog.h ${CMAKE_CURRENT_LIST_DIR}/screens/dialogs/CreateCatalogDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screens/dialogs/EditCatalogDialog.h ${CMAKE_CURRENT_LIST_DIR}/screens/dialogs/EditCatalogDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screens/dialogs/AddEditRowDialog.h ${CMAKE_CURRENT_LIST_DIR}/screens/dialogs/AddEditRowDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screens/ContactView.h ${CMAKE_CURRENT_LIST_DIR}/screens/ContactView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screens/ProfileView.h ${CMAKE_CURRENT_LIST_DIR}/screens/ProfileView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screens/dialogs/ChangePasswordDialog.h ${CMAKE_CURRENT_LIST_DIR}/screens/dialogs/ChangePasswordDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screens/dialogs/DeleteAccountDialog.h ${CMAKE_CURRENT_LIST_DIR}/screens/dialogs/DeleteAccountDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screens/AdminView.h ${CMAKE_CURRENT_LIST_DIR}/screens/AdminView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screens/AdminUsersListView.h ${CMAKE_CURRENT_LIST_DIR}/screens/AdminUsersListView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screens/AdminCatalogsListView.h ${CMAKE_CURRENT_LIST_DIR}/screens/AdminCatalogsListView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screens/AdminContactMessagesView.h ${CMAKE_CURRENT_LIST_DIR}/screens/AdminContactMessagesView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screens/AdminStatisticsView.h ${CMAKE_CURRENT_LIST_DIR}/screens/AdminStatisticsView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screens/AdminUserDetailView.h ${CMAKE_CURRENT_LIST_DIR}/screens/AdminUserDetailView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screens/dialogs/CreateUserDialog.h ${CMAKE_CURRENT_LIST_DIR}/screens/dialogs/CreateUserDialog.cpp
)
include(${CMAKE_CURRENT_LIST_DIR}/screens/dialogs/Sources.cmake)
