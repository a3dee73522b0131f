# The user's profile, its dialogs and the offline files panel.
list(APPEND APP_UI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ChangePasswordDialog.h ${CMAKE_CURRENT_LIST_DIR}/ChangePasswordDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DeleteAccountDialog.h ${CMAKE_CURRENT_LIST_DIR}/DeleteAccountDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OfflineFilesPanel.h ${CMAKE_CURRENT_LIST_DIR}/OfflineFilesPanel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProfileView.h ${CMAKE_CURRENT_LIST_DIR}/ProfileView.cpp
)
