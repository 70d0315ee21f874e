# Sound devices of the voice engine: PulseAudio, WAV file and null, and the
# WAV file reader and writer the file device uses.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TAVRIN_PULSE REQUIRED IMPORTED_TARGET libpulse-simple libpulse)
target_sources(tavrin_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/audio_wav_file.cc
  ${CMAKE_CURRENT_LIST_DIR}/audio_device_paced.cc
  ${CMAKE_CURRENT_LIST_DIR}/audio_device_file.cc
  ${CMAKE_CURRENT_LIST_DIR}/audio_device_pulse.cc)
target_link_libraries(tavrin_engine PUBLIC PkgConfig::TAVRIN_PULSE)

tavrin_add_test(NAME engine_audio_device_test TSAN LABELS engine TIMEOUT 60
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_device_test.cc
  LIBS tavrin_engine)
