# HTTP/1.1 server layer: connections, TLS, request, response writer, content sniffing.
pkg_check_modules(NGHTTP2 REQUIRED IMPORTED_TARGET libnghttp2)
brevant_library(http DIRS http http/h2
  DEPS brevant_base brevant_platform Boost::boost OpenSSL::SSL OpenSSL::Crypto PkgConfig::NGHTTP2)
brevant_tests(http DIRS http http/h2 DEPS brevant_http)
