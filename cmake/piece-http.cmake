# HTTP/1.1 server layer: connections, TLS, request, response writer, content sniffing.
pkg_check_modules(NGHTTP2 REQUIRED IMPORTED_TARGET libnghttp2)
brevant_library(http DIRS http http/h2
  DEPS brevant_base brevant_platform Boost::boost OpenSSL::SSL OpenSSL::Crypto PkgConfig::NGHTTP2)
brevant_tests(http DIRS http http/h2 DEPS brevant_http)

# The bare layer server that bench/http_layer.sh measures.
add_executable(http_layer_server ${CMAKE_SOURCE_DIR}/bench/layer_server.cpp)
target_link_libraries(http_layer_server PRIVATE brevant_http)
set_target_properties(http_layer_server PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
