# The test-support libraries (fakes, fixtures, stand-ins and harnesses the
# test programs link; by the project's naming, the libraries named
# *_testing, *_test_support or *_test_env) are test code like the test
# programs' own sources, and are compiled as those are (TAVRIN_TEST_CODE_FLAGS:
# no optimisation, no fuzz coverage; the sanitizers stay). Optimising and
# instrumenting them for coverage took about a tenth of the test build's compile time
# and checks nothing of the product.
include_guard(GLOBAL)

set(_tavrin_test_support_names "_(testing|test_support|test_env)$")

# Called once every folder is added. A library that a fuzz target links is
# part of what it fuzzes and keeps the build's flags; so does one that a
# benchmark may time.
function(tavrin_compile_test_support_as_test_code)
  if(NOT TAVRIN_TESTS OR TAVRIN_BENCH)
    return()
  endif()
  _tavrin_fuzzed_targets(fuzzed)
  _tavrin_project_targets(libraries "^(STATIC_LIBRARY|OBJECT_LIBRARY)$")
  foreach(target ${libraries})
    if(target MATCHES "${_tavrin_test_support_names}" AND NOT target IN_LIST fuzzed)
      target_compile_options(${target} PRIVATE ${TAVRIN_TEST_CODE_FLAGS})
    endif()
  endforeach()
endfunction()
