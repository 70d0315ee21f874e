# Adds every direct sub-folder that has a CMakeLists.txt, in name order, so a
# new component needs no edit of its parent folder.
file(GLOB _tavrin_children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
list(SORT _tavrin_children)
foreach(_child ${_tavrin_children})
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_child}/CMakeLists.txt)
    add_subdirectory(${_child})
  endif()
endforeach()
