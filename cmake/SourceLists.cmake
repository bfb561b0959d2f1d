# Source lists, one per folder: a new file is one line in its folder's list.
#
#   source_folder(<variable> <folder> <stem>...)  appends <folder>/<stem>.cpp for each stem
#   check_source_folders(<variable> <root>)        stops the configure when a .cpp below <root>
#                                                  is in no list (it would silently not build)

function(source_folder variable folder)
  set(sources ${${variable}})
  foreach(stem ${ARGN})
    list(APPEND sources ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/${stem}.cpp)
  endforeach()
  set(${variable} ${sources} PARENT_SCOPE)
endfunction()

function(check_source_folders variable root)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${root}/*.cpp)
  list(REMOVE_ITEM found ${${variable}})
  if(found)
    list(JOIN found "\n  " unlisted)
    message(FATAL_ERROR "sources in no folder list of ${CMAKE_CURRENT_LIST_FILE}:\n  ${unlisted}")
  endif()
endfunction()
