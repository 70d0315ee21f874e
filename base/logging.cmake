# The logging facility, the string and time helpers, and the process's memory
# use.
target_sources(tavrin_base PRIVATE
  error_code_text.cc
  file_log_sink.cc
  log_rotation.cc
  log_sampler.cc
  log_text.cc
  log_traffic.cc
  process_memory.cc
  logging.cc
  qzt_log.cc
  string_helpers.cc
  time_format.cc)

tavrin_add_test_helper(tavrin_log_test_support log_test_support.cc LIBS tavrin_base GTest::gtest)

# Process-wide log state is shared by these tests; the threaded ones also run
# under ThreadSanitizer.
tavrin_add_test(NAME logging_test TSAN LABELS base TIMEOUT 120
  SOURCES logging_test.cc log_rotation_test.cc log_traffic_test.cc log_test_support.cc
  LIBS tavrin_base)

tavrin_add_test(NAME string_time_test LABELS base TIMEOUT 60
  SOURCES string_helpers_test.cc time_format_test.cc log_text_test.cc error_code_text_test.cc
  LIBS tavrin_base)
