# Precompiled headers for the libraries that compile to several units. A
# library's units each start by parsing the same standard headers (and, in the
# window libraries, the same Qt headers); in Sorv, which is not a unity
# build, that is most of each unit's compile time. Each such library makes
# its header set once, with its own flags (sanitizers, coverage, visibility
# differ between libraries), and every unit of it reuses that.
include_guard(GLOBAL)

option(TAVRIN_LIBRARY_PCH "Precompiled headers for the libraries with several compile units" ON)

set(_tavrin_lib_pch_std <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstring>
    <deque> <functional> <map> <memory> <mutex> <optional> <set> <string> <thread> <vector>)
set(_tavrin_lib_pch_qt <QApplication> <QColor> <QDir> <QFileInfo> <QImage> <QKeyEvent> <QMouseEvent>
    <QPainter> <QPointer> <QScrollBar> <QString> <QTimer> <QWidget>)
# A header set costs about one unit's parse; below this many units it does
# not pay for itself.
set(_tavrin_lib_pch_min_units 3)

# The number of compile units of `target` and its C++ sources that keep
# their own flags (those are compiled without the header set).
function(_tavrin_library_units target units_var own_flags_var)
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(unity ${target} UNITY_BUILD)
  get_target_property(batch ${target} UNITY_BUILD_BATCH_SIZE)
  if(NOT batch)
    set(batch 8)
  endif()
  set(alone 0)
  set(batched 0)
  set(own_flags)
  foreach(src ${sources})
    if(NOT src MATCHES "\\.(cc|cpp|cxx)$" OR src MATCHES "^\\$<")
      continue()
    endif()
    get_filename_component(abs "${src}" ABSOLUTE BASE_DIR "${dir}")
    get_source_file_property(options "${abs}" TARGET_DIRECTORY ${target} COMPILE_OPTIONS)
    get_source_file_property(definitions "${abs}" TARGET_DIRECTORY ${target} COMPILE_DEFINITIONS)
    if(options OR definitions)
      list(APPEND own_flags "${abs}")
      math(EXPR alone "${alone} + 1")
      continue()
    endif()
    get_source_file_property(apart "${abs}" TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
    if(unity AND NOT apart)
      math(EXPR batched "${batched} + 1")
    else()
      math(EXPR alone "${alone} + 1")
    endif()
  endforeach()
  math(EXPR units "${alone} + (${batched} + ${batch} - 1) / ${batch}")
  set(${units_var} ${units} PARENT_SCOPE)
  set(${own_flags_var} ${own_flags} PARENT_SCOPE)
endfunction()

# Called once every folder is added: gives each library of enough units its
# header set, with Qt's for the libraries that link Qt Widgets.
function(tavrin_precompile_library_headers)
  if(NOT TAVRIN_LIBRARY_PCH)
    return()
  endif()
  _tavrin_project_targets(libraries "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY)$")
  foreach(target ${libraries})
    _tavrin_library_units(${target} units own_flags)
    if(units LESS _tavrin_lib_pch_min_units)
      continue()
    endif()
    _tavrin_link_closure(${target} linked)
    if("Qt6::Widgets" IN_LIST linked)
      target_precompile_headers(${target} PRIVATE ${_tavrin_lib_pch_std} ${_tavrin_lib_pch_qt})
    else()
      target_precompile_headers(${target} PRIVATE ${_tavrin_lib_pch_std})
    endif()
    if(own_flags)
      set_source_files_properties(${own_flags} TARGET_DIRECTORY ${target}
                                  PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()
