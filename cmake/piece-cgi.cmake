# CGI programs and the process runner behind them.
brevant_library(cgi DIRS handlers/cgi DEPS brevant_base brevant_platform brevant_http)
brevant_tests(cgi DIRS handlers/cgi platform DEPS brevant_cgi)
brevant_e2e(cgi FILES ${CMAKE_SOURCE_DIR}/tests/e2e/cgi_e2e_test.cpp)
