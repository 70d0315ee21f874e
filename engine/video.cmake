# The video path of the engine: channels with RTP/RTCP, the H.264
# packetizer and receive path (depacketizer, jitter buffer, assembly),
# render streams (I420 to ARGB with libyuv), capture devices with motion
# detection, and the video engine's interfaces.
find_path(TAVRIN_LIBYUV_INCLUDE_DIR libyuv.h REQUIRED)
find_library(TAVRIN_LIBYUV_LIBRARY NAMES yuv REQUIRED)
target_sources(tavrin_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/h264_packetizer.cc
  ${CMAKE_CURRENT_LIST_DIR}/h264_depacketizer.cc
  ${CMAKE_CURRENT_LIST_DIR}/video_session_info.cc
  ${CMAKE_CURRENT_LIST_DIR}/video_frame_buffer.cc
  ${CMAKE_CURRENT_LIST_DIR}/video_jitter_buffer.cc
  ${CMAKE_CURRENT_LIST_DIR}/video_codec_database.cc
  ${CMAKE_CURRENT_LIST_DIR}/first_picture_record.cc
  ${CMAKE_CURRENT_LIST_DIR}/video_receiver.cc
  ${CMAKE_CURRENT_LIST_DIR}/video_rtp_dump.cc
  ${CMAKE_CURRENT_LIST_DIR}/video_render_module.cc
  ${CMAKE_CURRENT_LIST_DIR}/motion_detector.cc
  ${CMAKE_CURRENT_LIST_DIR}/capture_test_pattern.cc
  ${CMAKE_CURRENT_LIST_DIR}/capture_v4l2.cc
  ${CMAKE_CURRENT_LIST_DIR}/video_capturer.cc
  ${CMAKE_CURRENT_LIST_DIR}/frame_rate_limiter.cc
  ${CMAKE_CURRENT_LIST_DIR}/retransmission_budget.cc
  ${CMAKE_CURRENT_LIST_DIR}/process_thread.cc
  ${CMAKE_CURRENT_LIST_DIR}/video_channel.cc
  ${CMAKE_CURRENT_LIST_DIR}/video_engine_impl.cc)
target_include_directories(tavrin_engine PRIVATE ${TAVRIN_LIBYUV_INCLUDE_DIR})
target_link_libraries(tavrin_engine PUBLIC ${TAVRIN_LIBYUV_LIBRARY})

tavrin_add_test(NAME engine_video_test TSAN LABELS engine TIMEOUT 60
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/first_picture_record_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/frame_rate_limiter_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/h264_rtp_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/video_jitter_buffer_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/video_engine_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/video_engine_process_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/video_channel_nack_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/retransmission_budget_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/video_stray_packet_test.cc
  LIBS tavrin_engine)
