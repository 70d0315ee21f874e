# Message-queue threads, sockets, addresses, resolver, signals, clock and the
# crypto and lock helpers (the tavrin::rtc layer), with their tests.
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)

target_sources(tavrin_base PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/async_resolver.cc
  ${CMAKE_CURRENT_LIST_DIR}/async_socket.cc
  ${CMAKE_CURRENT_LIST_DIR}/async_tcp_socket.cc
  ${CMAKE_CURRENT_LIST_DIR}/async_udp_socket.cc
  ${CMAKE_CURRENT_LIST_DIR}/clock.cc
  ${CMAKE_CURRENT_LIST_DIR}/crc32.cc
  ${CMAKE_CURRENT_LIST_DIR}/crypto_random.cc
  ${CMAKE_CURRENT_LIST_DIR}/event.cc
  ${CMAKE_CURRENT_LIST_DIR}/fake_clock.cc
  ${CMAKE_CURRENT_LIST_DIR}/ip_address.cc
  ${CMAKE_CURRENT_LIST_DIR}/message_digest.cc
  ${CMAKE_CURRENT_LIST_DIR}/message_handler.cc
  ${CMAKE_CURRENT_LIST_DIR}/socket_address.cc
  ${CMAKE_CURRENT_LIST_DIR}/thread.cc
  ${CMAKE_CURRENT_LIST_DIR}/thread_signal_stack.cc
)
# Standalone Asio, header-only; its deprecated interfaces stay out.
# Asio decides between aligned_alloc and operator new from macros that only a
# standard header defines, so a file including Asio first would pair them
# differently from the rest; one fixed choice for every file avoids that.
target_compile_definitions(tavrin_base PUBLIC ASIO_STANDALONE ASIO_NO_DEPRECATED ASIO_DISABLE_STD_ALIGNED_ALLOC)
target_link_libraries(tavrin_base PUBLIC OpenSSL::Crypto ZLIB::ZLIB Threads::Threads)
# Asio's handler fences are std::atomic_thread_fence, which g++ flags under
# ThreadSanitizer (-Wtsan). Its queues hand handlers over under a mutex, which
# ThreadSanitizer does see; silence the warning where Asio is included.
if(TAVRIN_SANITIZE MATCHES "thread")
  set(_rtc_asio_flags -Wno-tsan)
endif()
target_compile_options(tavrin_base PRIVATE ${_rtc_asio_flags})

tavrin_add_test(NAME rtc_thread_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/thread_test.cc
                LIBS tavrin_base LABELS base rtc TSAN TIMEOUT 60)
if(TARGET rtc_thread_test)
  target_compile_options(rtc_thread_test PRIVATE ${_rtc_asio_flags})  # includes thread_core.h
endif()
tavrin_add_test(NAME rtc_socket_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/async_socket_test.cc
                LIBS tavrin_base LABELS base rtc TSAN TIMEOUT 60)
tavrin_add_test(NAME rtc_resolver_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/async_resolver_test.cc
                LIBS tavrin_base LABELS base rtc TSAN TIMEOUT 60)
tavrin_add_test(NAME rtc_signal_slot_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/signal_slot_test.cc
                LIBS tavrin_base LABELS base rtc TSAN TIMEOUT 60)
tavrin_add_test(NAME rtc_address_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/socket_address_test.cc
                LIBS tavrin_base LABELS base rtc TIMEOUT 60)
tavrin_add_test(NAME rtc_helpers_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/crypto_helpers_test.cc
                LIBS tavrin_base LABELS base rtc TSAN TIMEOUT 60)
