# Coverage instrumentation for the fuzz targets only where they need it.
# Every target of the fuzzing build starts with it; the window side (the
# targets that link Qt) is fuzzed by no target, and there the
# instrumentation only costs compile and run time.
include_guard(GLOBAL)

# Called once every folder is added.
function(tavrin_fuzz_coverage_only_where_fuzzed)
  if(NOT TAVRIN_FUZZ)
    return()
  endif()
  _tavrin_fuzzed_targets(fuzzed)
  _tavrin_project_targets(targets "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
  foreach(target ${targets})
    if(target IN_LIST fuzzed)
      continue()
    endif()
    _tavrin_links_qt(${target} qt)
    if(qt)
      target_compile_options(${target} PRIVATE -fno-sanitize=fuzzer-no-link)
    endif()
  endforeach()
endfunction()
