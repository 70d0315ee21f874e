# The types the video codecs are written against: codec settings, the I420
# frame, the encoded image with its fragmentation, and the codec interfaces
# with their two image callbacks.
target_sources(tavrin_engine PRIVATE i420_video_frame.cc fragmentation_header.cc)

tavrin_add_test(NAME engine_video_types_test LABELS engine TIMEOUT 60
  SOURCES video_codec_types_test.cc
  LIBS tavrin_engine)
