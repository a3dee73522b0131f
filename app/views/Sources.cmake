# Screens by feature; each folder lists its own sources (app/views/README.md
# says what each folder holds and may include).
foreach(feature shell auth catalogs viewer account admin backups)
  include(${CMAKE_CURRENT_LIST_DIR}/${feature}/Sources.cmake)
endforeach()
