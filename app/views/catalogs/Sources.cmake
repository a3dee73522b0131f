# The catalogs list and search, a catalog's detail with its rows, the row editor, create/edit, import preview, export flow, keep offline, the row conflict dialog, the row history, and the rows as a table and as a gallery.
list(APPEND APP_UI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/AddEditRowDialog.h ${CMAKE_CURRENT_LIST_DIR}/AddEditRowDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AdvancedSearchView.h ${CMAKE_CURRENT_LIST_DIR}/AdvancedSearchView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileLabels.h ${CMAKE_CURRENT_LIST_DIR}/FileLabels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CatalogDetailView.h ${CMAKE_CURRENT_LIST_DIR}/CatalogDetailView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CatalogFilterPanel.h ${CMAKE_CURRENT_LIST_DIR}/CatalogFilterPanel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CatalogSummaryBar.h ${CMAKE_CURRENT_LIST_DIR}/CatalogSummaryBar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CatalogGalleryView.h ${CMAKE_CURRENT_LIST_DIR}/CatalogGalleryView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CatalogTableModel.h ${CMAKE_CURRENT_LIST_DIR}/CatalogTableModel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CatalogTableView.h ${CMAKE_CURRENT_LIST_DIR}/CatalogTableView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ColumnSettingsDialog.h ${CMAKE_CURRENT_LIST_DIR}/ColumnSettingsDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TabSeparatedText.h ${CMAKE_CURRENT_LIST_DIR}/TabSeparatedText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CatalogExportFlow.h ${CMAKE_CURRENT_LIST_DIR}/CatalogExportFlow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CatalogsView.h ${CMAKE_CURRENT_LIST_DIR}/CatalogsView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CreateCatalogDialog.h ${CMAKE_CURRENT_LIST_DIR}/CreateCatalogDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EditCatalogDialog.h ${CMAKE_CURRENT_LIST_DIR}/EditCatalogDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FilesModalDialog.h ${CMAKE_CURRENT_LIST_DIR}/FilesModalDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ImportPreviewDialog.h ${CMAKE_CURRENT_LIST_DIR}/ImportPreviewDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KeepOfflineAction.h ${CMAKE_CURRENT_LIST_DIR}/KeepOfflineAction.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ResolveConflictDialog.h ${CMAKE_CURRENT_LIST_DIR}/ResolveConflictDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RowHistoryDialog.h ${CMAKE_CURRENT_LIST_DIR}/RowHistoryDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RowCards.h ${CMAKE_CURRENT_LIST_DIR}/RowCards.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SyncStatusBar.h ${CMAKE_CURRENT_LIST_DIR}/SyncStatusBar.cpp
)
