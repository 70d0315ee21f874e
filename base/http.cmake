# HTTP client transaction, server and URL helpers over cpp-httplib, with the
# budget that bounds one attempt as a whole. Every file that includes
# httplib.h must see the same feature macros (they change its types), so the
# library's pkg-config flags travel with tavrin_base to everything using it.
find_package(PkgConfig REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
find_package(OpenSSL REQUIRED)

target_sources(tavrin_base PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/http_attempt_budget.cc
  ${CMAKE_CURRENT_LIST_DIR}/http_budget_stream.cc
  ${CMAKE_CURRENT_LIST_DIR}/http_client_transaction.cc
  ${CMAKE_CURRENT_LIST_DIR}/http_server.cc
  ${CMAKE_CURRENT_LIST_DIR}/http_url.cc
)
target_link_libraries(tavrin_base PUBLIC PkgConfig::HTTPLIB OpenSSL::SSL OpenSSL::Crypto)

# Test servers and a throw-away certificate, for the tests of the HTTP paths.
tavrin_add_test_helper(tavrin_loopback_http_server ${CMAKE_CURRENT_LIST_DIR}/loopback_http_server.cc
  LIBS tavrin_base)
tavrin_add_test_helper(tavrin_scripted_tcp_server ${CMAKE_CURRENT_LIST_DIR}/scripted_tcp_server.cc
  LIBS tavrin_base)
tavrin_add_test_helper(tavrin_test_certificate ${CMAKE_CURRENT_LIST_DIR}/test_certificate.cc
  LIBS tavrin_base)

tavrin_add_test(NAME rtc_http_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_client_transaction_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/http_server_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/http_url_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/loopback_http_server.cc
          ${CMAKE_CURRENT_LIST_DIR}/scripted_tcp_server.cc
          ${CMAKE_CURRENT_LIST_DIR}/test_certificate.cc
  LIBS tavrin_base LABELS base rtc http TSAN TIMEOUT 120)
