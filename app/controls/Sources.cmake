list(APPEND APP_UI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/AppAccessibility.h ${CMAKE_CURRENT_LIST_DIR}/AppAccessibility.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AppBadge.h ${CMAKE_CURRENT_LIST_DIR}/AppBadge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AppBusySwitcher.h ${CMAKE_CURRENT_LIST_DIR}/AppBusySwitcher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AppButton.h ${CMAKE_CURRENT_LIST_DIR}/AppButton.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AppCard.h ${CMAKE_CURRENT_LIST_DIR}/AppCard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AppCheckboxTile.h ${CMAKE_CURRENT_LIST_DIR}/AppCheckboxTile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AppDateDialog.h ${CMAKE_CURRENT_LIST_DIR}/AppDateDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AppDialog.h ${CMAKE_CURRENT_LIST_DIR}/AppDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AppDivider.h ${CMAKE_CURRENT_LIST_DIR}/AppDivider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AppEmptyState.h ${CMAKE_CURRENT_LIST_DIR}/AppEmptyState.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AppFieldFrame.h ${CMAKE_CURRENT_LIST_DIR}/AppFieldFrame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AppForm.h ${CMAKE_CURRENT_LIST_DIR}/AppForm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AppIconButton.h ${CMAKE_CURRENT_LIST_DIR}/AppIconButton.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AppKeyboard.h ${CMAKE_CURRENT_LIST_DIR}/AppKeyboard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AppInlineMessage.h ${CMAKE_CURRENT_LIST_DIR}/AppInlineMessage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AppLayouts.h
  ${CMAKE_CURRENT_LIST_DIR}/AppListBody.h ${CMAKE_CURRENT_LIST_DIR}/AppListBody.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AppListRow.h ${CMAKE_CURRENT_LIST_DIR}/AppListRow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AppLoadingIndicator.h ${CMAKE_CURRENT_LIST_DIR}/AppLoadingIndicator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AppPageScaffold.h ${CMAKE_CURRENT_LIST_DIR}/AppPageScaffold.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AppPageStack.h ${CMAKE_CURRENT_LIST_DIR}/AppPageStack.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AppSearchField.h ${CMAKE_CURRENT_LIST_DIR}/AppSearchField.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AppSegmentedControl.h ${CMAKE_CURRENT_LIST_DIR}/AppSegmentedControl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AppSheet.h ${CMAKE_CURRENT_LIST_DIR}/AppSheet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AppSnackBar.h ${CMAKE_CURRENT_LIST_DIR}/AppSnackBar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AppSwitchTile.h ${CMAKE_CURRENT_LIST_DIR}/AppSwitchTile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AppText.h ${CMAKE_CURRENT_LIST_DIR}/AppText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AppTextController.h
  ${CMAKE_CURRENT_LIST_DIR}/AppTextField.h ${CMAKE_CURRENT_LIST_DIR}/AppTextField.cpp
)
include(${CMAKE_CURRENT_LIST_DIR}/images/Sources.cmake)
