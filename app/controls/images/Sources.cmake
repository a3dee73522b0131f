# Picture widgets shared by the screens: stored (presigned) pictures, avatars and picked files.
list(APPEND APP_UI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/PickedImageView.h ${CMAKE_CURRENT_LIST_DIR}/PickedImageView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PresignedAvatar.h ${CMAKE_CURRENT_LIST_DIR}/PresignedAvatar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PresignedCachedImage.h ${CMAKE_CURRENT_LIST_DIR}/PresignedCachedImage.cpp
)
