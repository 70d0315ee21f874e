# Build helpers shared by every folder: warnings, sanitizers, and the
# registration of tests, benchmarks and fuzz targets.
include_guard(GLOBAL)

find_package(Threads REQUIRED)

add_compile_options(-Wall -Wextra)
add_compile_definitions(MSGPACK_NO_BOOST)
if(TAVRIN_WERROR)
  add_compile_options(-Werror)
endif()

if(TAVRIN_SANITIZE)
  add_compile_options(-fsanitize=${TAVRIN_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${TAVRIN_SANITIZE})
  if(TAVRIN_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()

if(TAVRIN_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
endif()

# The test programs' own sources are compiled without optimisation. They are
# most of the build's compile time (long test bodies, each check expanded and
# instrumented) and little of its run time, which the code under test, built
# with the build's own flags, takes. The sanitizers are the same.
set(TAVRIN_TEST_CODE_OPTIONS -O0 CACHE STRING "Extra compile options for the test programs' own sources")
# Nor do they carry the fuzz targets' coverage instrumentation: only the
# libraries the fuzz targets link need it, and in test code it costs a fifth
# of each object's compile time.
set(TAVRIN_TEST_CODE_FLAGS ${TAVRIN_TEST_CODE_OPTIONS})
if(TAVRIN_FUZZ)
  list(APPEND TAVRIN_TEST_CODE_FLAGS -fno-sanitize=fuzzer-no-link)
endif()
# g++ takes a precompiled header only where the macros are defined as when
# it was made. The audio libraries' flags give the programs that link the
# engine -D_REENTRANT (which glibc no longer reads), so all test code has it
# and one header set serves them all.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND TAVRIN_TEST_CODE_FLAGS -D_REENTRANT)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/TestPch.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/LibraryPch.cmake)

set(TAVRIN_TEST_ENV
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1"
  "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/scripts/lsan.supp:print_suppressions=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
  "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${CMAKE_SOURCE_DIR}/scripts/tsan.supp"
  "QT_QPA_PLATFORM=offscreen"
  "TAVRIN_SOURCE_DIR=${CMAKE_SOURCE_DIR}")

# All test executables that also run under ThreadSanitizer; the `tsan_tests`
# target builds just those, so the tsan preset need not build everything.
if(TAVRIN_TESTS AND NOT TARGET tsan_tests)
  add_custom_target(tsan_tests)
endif()

# A unity build (the test and tsan presets) compiles a library's sources
# several to a file, so their headers are parsed once. tavrin_unity_apart
# names sources of the calling folder that keep file-local names (log tags and
# helpers, constants) that another source of the same library repeats: each
# is compiled on its own.
function(tavrin_unity_apart)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# Test helpers that several test programs or test libraries list are
# compiled once, as object libraries (objects, so a helper that only
# registers itself at start-up is still linked), with the test code's flags.
# tavrin_add_test_helper(<name> <source> [LIBS ...] [DEFINITIONS ...]) makes
# one beside its source; once every folder is added,
# tavrin_share_test_helpers gives it to every target that lists the source.
function(tavrin_add_test_helper name source)
  if(NOT TAVRIN_TESTS)
    return()
  endif()
  cmake_parse_arguments(H "" "" "LIBS;DEFINITIONS" ${ARGN})
  add_library(${name} OBJECT ${source})
  target_link_libraries(${name} PUBLIC ${H_LIBS})
  target_compile_options(${name} PRIVATE ${TAVRIN_TEST_CODE_FLAGS})
  if(H_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${H_DEFINITIONS})
  endif()
  get_filename_component(abs "${source}" ABSOLUTE)
  set_property(GLOBAL APPEND PROPERTY TAVRIN_TEST_HELPERS "${abs}=${name}")
endfunction()

# What `target` links, directly or through the project's own libraries: the
# names of the libraries (imported ones too, not looked into) and `target`.
function(_tavrin_link_closure target out)
  set(seen)
  set(pending ${target})
  while(pending)
    list(POP_FRONT pending current)
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    if(NOT TARGET ${current} OR current MATCHES "::")
      continue()
    endif()
    get_target_property(type ${current} TYPE)
    set(libs)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${current} LINK_LIBRARIES)
      if(direct)
        list(APPEND libs ${direct})
      endif()
    endif()
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND libs ${interface})
    endif()
    foreach(lib ${libs})
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
      list(APPEND pending ${lib})
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Every target some fuzz target links, directly or through the project's own
# libraries (the fuzz targets too): what the fuzzing exercises.
function(_tavrin_fuzzed_targets out)
  get_property(fuzz_targets GLOBAL PROPERTY TAVRIN_FUZZ_TARGETS)
  set(fuzzed)
  foreach(target ${fuzz_targets})
    _tavrin_link_closure(${target} closure)
    list(APPEND fuzzed ${closure})
  endforeach()
  set(${out} ${fuzzed} PARENT_SCOPE)
endfunction()

# Every folder of the project, the top one first.
function(_tavrin_project_dirs out)
  set(dirs)
  set(pending ${PROJECT_SOURCE_DIR})
  while(pending)
    list(POP_FRONT pending dir)
    list(APPEND dirs ${dir})
    get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND pending ${children})
  endwhile()
  set(${out} ${dirs} PARENT_SCOPE)
endfunction()

# Every target of the project whose type matches `type_regex`, folder by folder.
function(_tavrin_project_targets out type_regex)
  _tavrin_project_dirs(dirs)
  set(found)
  foreach(dir ${dirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      if(type MATCHES "${type_regex}")
        list(APPEND found ${target})
      endif()
    endforeach()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Called once every folder is added: every target that lists a test helper's
# source links the helper's object library instead of compiling the source
# again. A target with sanitizer flags of its own (a fuzz target's harness,
# a probe built without sanitizers) keeps its own copy, built with those.
function(tavrin_share_test_helpers)
  get_property(helpers GLOBAL PROPERTY TAVRIN_TEST_HELPERS)
  if(NOT helpers)
    return()
  endif()
  _tavrin_project_targets(targets "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
  foreach(target ${targets})
    get_target_property(options ${target} COMPILE_OPTIONS)
    if(options MATCHES "-fsanitize=fuzzer(;|$)|-fno-sanitize=all")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(dir ${target} SOURCE_DIR)
    set(kept)
    set(linked)
    foreach(src ${sources})
      get_filename_component(abs "${src}" ABSOLUTE BASE_DIR "${dir}")
      set(helper "")
      foreach(entry ${helpers})
        string(REPLACE "=" ";" pair "${entry}")
        list(GET pair 0 path)
        list(GET pair 1 lib)
        if(abs STREQUAL path AND NOT target STREQUAL lib)
          set(helper ${lib})
        endif()
      endforeach()
      if(helper)
        list(APPEND linked ${helper})
      else()
        list(APPEND kept "${src}")
      endif()
    endforeach()
    if(linked)
      set_property(TARGET ${target} PROPERTY SOURCES ${kept})
      target_link_libraries(${target} PRIVATE ${linked})
    endif()
  endforeach()
endfunction()

# tavrin_add_test(NAME n SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [COST s] [TSAN])
# One GoogleTest executable registered as one ctest test. TSAN also adds the
# label "tsan" and puts it into the ThreadSanitizer build's target set. COST
# is the test's usual run time in seconds on an idle core, given to the long
# ones: ctest starts the costliest tests first, and a fresh build tree has no
# timings of its own, so without it a long test may start last and run alone.
function(tavrin_add_test)
  if(NOT TAVRIN_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "TSAN" "NAME;TIMEOUT;COST" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_options(${T_NAME} PRIVATE ${TAVRIN_TEST_CODE_FLAGS})
  set_property(GLOBAL APPEND PROPERTY TAVRIN_TEST_PROGRAMS ${T_NAME})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set(labels ${T_LABELS})
  if(T_TSAN)
    list(APPEND labels tsan)
    add_dependencies(tsan_tests ${T_NAME})
  endif()
  # A time-out only stops a hung test. A busy two-core machine runs the
  # heavier tests at a quarter of their usual speed and less, so a limit set
  # near a test's usual time counts three times over, up to the default.
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  else()
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 3")
    if(T_TIMEOUT GREATER 600)
      math(EXPR T_TIMEOUT "${T_TIMEOUT} / 3")
      if(T_TIMEOUT LESS 600)
        set(T_TIMEOUT 600)
      endif()
    endif()
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${labels}" TIMEOUT ${T_TIMEOUT}
                       ENVIRONMENT "${TAVRIN_TEST_ENV}")
  if(T_COST)
    set_tests_properties(${T_NAME} PROPERTIES COST ${T_COST})
  endif()
endfunction()

# tavrin_add_bench(NAME n SOURCES ... [LIBS ...]): a Google Benchmark program.
# A test program built without sanitizers (their runtimes replace what it
# checks: the allocator, the signal stacks); it passes by its exit status.
function(tavrin_add_unsanitized_probe target label)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE -fno-sanitize=all)
  target_link_options(${target} PRIVATE -fno-sanitize=all)
  target_link_libraries(${target} PRIVATE Threads::Threads)
  add_test(NAME ${target} COMMAND ${target})
  set_tests_properties(${target} PROPERTIES LABELS ${label} TIMEOUT 60)
endfunction()

function(tavrin_add_bench)
  if(NOT TAVRIN_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${B_NAME} ${B_SOURCES})
  target_include_directories(${B_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  file(APPEND ${CMAKE_BINARY_DIR}/bench_targets.txt "${B_NAME}\n")
endfunction()

if(TAVRIN_BENCH)
  file(WRITE ${CMAKE_BINARY_DIR}/bench_targets.txt "")
endif()

# tavrin_add_fuzzer(NAME n SOURCES ... [LIBS ...] [CORPUS dir]): a libFuzzer
# target; its seed corpus folder is recorded in fuzz_targets.txt for scripts/fuzz.
function(tavrin_add_fuzzer)
  if(NOT TAVRIN_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  set_property(GLOBAL APPEND PROPERTY TAVRIN_FUZZ_TARGETS ${F_NAME})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS} Threads::Threads)
  file(APPEND ${CMAKE_BINARY_DIR}/fuzz_targets.txt "${F_NAME} ${F_CORPUS}\n")
endfunction()

if(TAVRIN_FUZZ)
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz_targets.txt "")
  # Libraries the fuzz targets link are instrumented for coverage too
  # (tavrin_fuzz_coverage_only_where_fuzzed takes it off the others).
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/FuzzCoverage.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/TestSupportCode.cmake)
