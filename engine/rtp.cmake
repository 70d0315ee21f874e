# RTP and RTCP foundation shared by the voice and video channels: the RTP
# header codec, the sending half of a stream, the RTCP compound codec,
# receive statistics, the RTCP session of a channel, and the transport
# interfaces with the loopback transport (headers only).
target_sources(tavrin_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/rtp_packet.cc
  ${CMAKE_CURRENT_LIST_DIR}/rtp_sender.cc
  ${CMAKE_CURRENT_LIST_DIR}/rtcp_packet.cc
  ${CMAKE_CURRENT_LIST_DIR}/rtp_receive_statistics.cc
  ${CMAKE_CURRENT_LIST_DIR}/rtcp_session.cc)

tavrin_add_test(NAME engine_rtp_test LABELS engine TIMEOUT 60
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtp_packet_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/rtcp_packet_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/rtcp_session_test.cc
  LIBS tavrin_engine)
