# Dialogs, the file viewer and the stored-picture controls.
list(APPEND APP_UI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ImportPreviewDialog.h ${CMAKE_CURRENT_LIST_DIR}/ImportPreviewDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ImageDecoder.h ${CMAKE_CURRENT_LIST_DIR}/ImageDecoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PickedImageView.h ${CMAKE_CURRENT_LIST_DIR}/PickedImageView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PresignedAvatar.h ${CMAKE_CURRENT_LIST_DIR}/PresignedAvatar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PresignedCachedImage.h ${CMAKE_CURRENT_LIST_DIR}/PresignedCachedImage.cpp
)
