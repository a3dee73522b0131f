# Sign-in, registration, password reset and the contact form reached from them.
list(APPEND APP_UI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ContactView.h ${CMAKE_CURRENT_LIST_DIR}/ContactView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ForgotPasswordView.h ${CMAKE_CURRENT_LIST_DIR}/ForgotPasswordView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FormPage.h ${CMAKE_CURRENT_LIST_DIR}/FormPage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LoginView.h ${CMAKE_CURRENT_LIST_DIR}/LoginView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RegisterView.h ${CMAKE_CURRENT_LIST_DIR}/RegisterView.cpp
)
