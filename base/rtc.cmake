# Message-queue threads, sockets, addresses, resolver, signals, clock and the
# crypto and lock helpers (the tavrin::rtc layer), with their tests.
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)

target_sources(tavrin_base PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/clock.cc
  ${CMAKE_CURRENT_LIST_DIR}/fake_clock.cc
  ${CMAKE_CURRENT_LIST_DIR}/message_handler.cc
  ${CMAKE_CURRENT_LIST_DIR}/thread.cc
)
target_compile_definitions(tavrin_base PUBLIC ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(tavrin_base PUBLIC OpenSSL::Crypto ZLIB::ZLIB Threads::Threads)

tavrin_add_test(NAME rtc_thread_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/thread_test.cc
                LIBS tavrin_base LABELS base rtc TSAN TIMEOUT 60)
