# HTTP/1.1 server layer: connections, TLS, request, response writer, content sniffing.
brevant_library(http DIRS http DEPS brevant_base Boost::boost OpenSSL::SSL OpenSSL::Crypto)
brevant_tests(http DIRS http DEPS brevant_http)
