# Precompiled headers for the test programs. Their own sources are most of the
# build's compile time, and every one of them starts by parsing the same test
# framework (and, in the window tests, the same Qt headers). Each program
# reuses one header set made once per build by a small holder program, chosen
# by what the program links:
#   tavrin_test_pch          GoogleTest, GoogleMock and the standard library
#   tavrin_test_pch_qt       the same and Qt Widgets, for the window tests
#   tavrin_test_pch_qt_nokw  the same with QT_NO_KEYWORDS, for the programs
#                            that set it
# A reused header set needs the same flags as its user (optimisation, position
# independence, sanitizers); the holders are test programs themselves so they
# get the test programs' flags. They define none of the per-program macros
# (folders, test data), so each program keeps its own.
include_guard(GLOBAL)

option(TAVRIN_TEST_PCH "Precompiled headers for the test programs" ON)

set(_tavrin_pch_std <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstring>
    <filesystem> <functional> <map> <memory> <mutex> <optional> <set> <string> <thread> <vector>)
set(_tavrin_pch_test <gtest/gtest.h> <gmock/gmock.h>)
set(_tavrin_pch_qt <QApplication> <QDir> <QElapsedTimer> <QFileInfo> <QImage> <QKeyEvent>
    <QMouseEvent> <QTest> <QTimer> <QWidget>)

# Whether `target` links Qt, directly or through our own libraries.
function(_tavrin_links_qt target out)
  get_property(known GLOBAL PROPERTY _tavrin_links_qt_${target} SET)
  if(known)
    get_property(result GLOBAL PROPERTY _tavrin_links_qt_${target})
    set(${out} ${result} PARENT_SCOPE)
    return()
  endif()
  _tavrin_link_closure(${target} linked)
  set(result FALSE)
  foreach(lib ${linked})
    if(lib MATCHES "^Qt6?::")
      set(result TRUE)
      break()
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY _tavrin_links_qt_${target} ${result})
  set(${out} ${result} PARENT_SCOPE)
endfunction()

function(_tavrin_pch_holder name)
  cmake_parse_arguments(H "" "" "HEADERS;LIBS;DEFINITIONS;INCLUDES" ${ARGN})
  add_executable(${name} ${PROJECT_SOURCE_DIR}/cmake/test_pch_holder.cc)
  target_link_libraries(${name} PRIVATE ${H_LIBS} GTest::gtest GTest::gmock Threads::Threads)
  target_compile_options(${name} PRIVATE ${TAVRIN_TEST_CODE_FLAGS})
  if(H_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${H_DEFINITIONS})
  endif()
  if(H_INCLUDES)
    target_include_directories(${name} SYSTEM PRIVATE ${H_INCLUDES})
  endif()
  target_precompile_headers(${name} PRIVATE ${H_HEADERS})
  if(TARGET tsan_tests)
    add_dependencies(tsan_tests ${name})
  endif()
endfunction()

# Called once every folder is added: gives each registered test program the
# header set that fits it.
function(tavrin_precompile_test_headers)
  if(NOT TAVRIN_TESTS OR NOT TAVRIN_TEST_PCH)
    return()
  endif()
  get_property(tests GLOBAL PROPERTY TAVRIN_TEST_PROGRAMS)
  if(NOT tests)
    return()
  endif()
  _tavrin_pch_holder(tavrin_test_pch HEADERS ${_tavrin_pch_test} ${_tavrin_pch_std})
  set(have_qt FALSE)
  # Qt's imported targets are seen only below the folders that found Qt;
  # this runs at the top, so it finds Qt here too.
  if(TAVRIN_GUI)
    find_package(Qt6 QUIET COMPONENTS Widgets Test)
  endif()
  if(TARGET Qt6::Widgets AND TARGET Qt6::Test)
    set(have_qt TRUE)
    # QTest's folder without linking Qt's test library: that would define the
    # test folder macros, which differ between programs.
    get_target_property(qt_test_includes Qt6::Test INTERFACE_INCLUDE_DIRECTORIES)
    _tavrin_pch_holder(tavrin_test_pch_qt HEADERS ${_tavrin_pch_test} ${_tavrin_pch_std} ${_tavrin_pch_qt}
                       LIBS Qt6::Widgets INCLUDES ${qt_test_includes})
    _tavrin_pch_holder(tavrin_test_pch_qt_nokw HEADERS ${_tavrin_pch_test} ${_tavrin_pch_std} ${_tavrin_pch_qt}
                       LIBS Qt6::Widgets INCLUDES ${qt_test_includes} DEFINITIONS QT_NO_KEYWORDS)
  endif()
  foreach(test ${tests})
    set(holder tavrin_test_pch)
    _tavrin_links_qt(${test} qt)
    if(qt AND have_qt)
      get_target_property(definitions ${test} COMPILE_DEFINITIONS)
      if(definitions AND "QT_NO_KEYWORDS" IN_LIST definitions)
        set(holder tavrin_test_pch_qt_nokw)
      else()
        set(holder tavrin_test_pch_qt)
      endif()
    elseif(qt)
      continue()
    endif()
    target_precompile_headers(${test} REUSE_FROM ${holder})
  endforeach()
endfunction()
