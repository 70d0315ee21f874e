# The engine trace: velmora_w.txt with its level filter.
target_sources(tavrin_engine PRIVATE trace.cc)

tavrin_add_test(NAME engine_trace_test TSAN LABELS engine TIMEOUT 60
  SOURCES trace_test.cc video_log_flood_test.cc
  LIBS tavrin_engine)
