# The voice path: audio codecs and their table, the audio jitter buffer, the
# voice channels and the voice engine's interfaces, the loopback transport.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TAVRIN_OPUS REQUIRED IMPORTED_TARGET opus)
pkg_check_modules(TAVRIN_AVCODEC_AUDIO REQUIRED IMPORTED_TARGET libavcodec libavutil)
find_library(TAVRIN_BCG729_LIB bcg729 REQUIRED)
target_sources(tavrin_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/audio_g711.cc
  ${CMAKE_CURRENT_LIST_DIR}/audio_encoder_pcm.cc
  ${CMAKE_CURRENT_LIST_DIR}/audio_decoder_pcm.cc
  ${CMAKE_CURRENT_LIST_DIR}/g729_wrapper.cc
  ${CMAKE_CURRENT_LIST_DIR}/audio_encoder_g729.cc
  ${CMAKE_CURRENT_LIST_DIR}/audio_decoder_g729.cc
  ${CMAKE_CURRENT_LIST_DIR}/audio_encoder_opus.cc
  ${CMAKE_CURRENT_LIST_DIR}/audio_decoder_opus.cc
  ${CMAKE_CURRENT_LIST_DIR}/av_audio_decoder.cc
  ${CMAKE_CURRENT_LIST_DIR}/audio_decoder_ilbc.cc
  ${CMAKE_CURRENT_LIST_DIR}/audio_encoder_ilbc.cc
  ${CMAKE_CURRENT_LIST_DIR}/ilbc_bit_packing.cc
  ${CMAKE_CURRENT_LIST_DIR}/ilbc_codebook.cc
  ${CMAKE_CURRENT_LIST_DIR}/ilbc_codebook_search.cc
  ${CMAKE_CURRENT_LIST_DIR}/ilbc_constants.cc
  ${CMAKE_CURRENT_LIST_DIR}/ilbc_filters.cc
  ${CMAKE_CURRENT_LIST_DIR}/ilbc_frame_encoder.cc
  ${CMAKE_CURRENT_LIST_DIR}/ilbc_lpc.cc
  ${CMAKE_CURRENT_LIST_DIR}/ilbc_lsf_codebook.cc
  ${CMAKE_CURRENT_LIST_DIR}/ilbc_lsf_quantiser.cc
  ${CMAKE_CURRENT_LIST_DIR}/ilbc_start_state.cc
  ${CMAKE_CURRENT_LIST_DIR}/audio_decoder_cng.cc
  ${CMAKE_CURRENT_LIST_DIR}/audio_codec_table.cc
  ${CMAKE_CURRENT_LIST_DIR}/audio_jitter_buffer.cc
  ${CMAKE_CURRENT_LIST_DIR}/voice_channel.cc
  ${CMAKE_CURRENT_LIST_DIR}/voice_engine_impl.cc)
target_link_libraries(tavrin_engine PUBLIC PkgConfig::TAVRIN_OPUS PkgConfig::TAVRIN_AVCODEC_AUDIO ${TAVRIN_BCG729_LIB})

if(TAVRIN_TESTS OR TAVRIN_BENCH OR TAVRIN_FUZZ)
  add_library(tavrin_engine_test_support STATIC
    ${CMAKE_CURRENT_LIST_DIR}/audio_test_signal.cc
    ${CMAKE_CURRENT_LIST_DIR}/voice_test_harness.cc)
  target_link_libraries(tavrin_engine_test_support PUBLIC tavrin_engine)
endif()

tavrin_add_test(NAME engine_audio_codec_test LABELS engine TIMEOUT 60
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_codec_test.cc
  LIBS tavrin_engine tavrin_engine_test_support)

tavrin_add_test(NAME engine_audio_jitter_buffer_test LABELS engine TIMEOUT 60
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_jitter_buffer_test.cc
  LIBS tavrin_engine tavrin_engine_test_support)

tavrin_add_test(NAME engine_voice_test TSAN LABELS engine TIMEOUT 120
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/voice_engine_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/voice_channel_test.cc
  LIBS tavrin_engine tavrin_engine_test_support)

tavrin_add_test(NAME engine_ilbc_encoder_test LABELS engine TIMEOUT 120
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ilbc_encoder_test.cc
  LIBS tavrin_engine tavrin_engine_test_support)
