list(APPEND APP_UI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ContentView.h ${CMAKE_CURRENT_LIST_DIR}/ContentView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screens/LoginView.h ${CMAKE_CURRENT_LIST_DIR}/screens/LoginView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screens/RegisterView.h ${CMAKE_CURRENT_LIST_DIR}/screens/RegisterView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screens/ForgotPasswordView.h ${CMAKE_CURRENT_LIST_DIR}/screens/ForgotPasswordView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screens/FormPage.h ${CMAKE_CURRENT_LIST_DIR}/screens/FormPage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screens/MainView.h ${CMAKE_CURRENT_LIST_DIR}/screens/MainView.cpp
)
include(${CMAKE_CURRENT_LIST_DIR}/screens/dialogs/Sources.cmake)
