# HTTP/2 through the real server binary (curl and nghttp as clients).
brevant_e2e(http2 FILES ${CMAKE_SOURCE_DIR}/tests/e2e/http2_e2e_test.cpp)
