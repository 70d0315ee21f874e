# Audio processing over the system's audio-processing library. Its headers
# open the top-level `webrtc` namespace, so its include path and defines are
# given to audio_processing_apm.cc only (as system headers: their warnings
# are not ours); the library itself is linked into the engine.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TAVRIN_APM REQUIRED webrtc-audio-processing)
target_sources(tavrin_engine PRIVATE ${CMAKE_CURRENT_LIST_DIR}/audio_processing_apm.cc)
set(_apm_flags ${TAVRIN_APM_CFLAGS_OTHER})
foreach(_dir ${TAVRIN_APM_INCLUDE_DIRS})
  list(APPEND _apm_flags -isystem ${_dir})
endforeach()
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/audio_processing_apm.cc
  PROPERTIES COMPILE_OPTIONS "${_apm_flags}")
target_link_directories(tavrin_engine PUBLIC ${TAVRIN_APM_LIBRARY_DIRS})
target_link_libraries(tavrin_engine PUBLIC ${TAVRIN_APM_LIBRARIES})

tavrin_add_test(NAME engine_audio_processing_test LABELS engine TIMEOUT 60
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_processing_test.cc
  LIBS tavrin_engine tavrin_engine_test_support)
