# The top layer: command line, lifecycle, certificates, request entry, access log, signal watcher.
brevant_library(app DIRS app EXCLUDE app/main.cpp DEPS brevant_handlers OpenSSL::SSL OpenSSL::Crypto)
brevant_tests(app DIRS app DEPS brevant_app)
brevant_e2e(app FILES ${CMAKE_SOURCE_DIR}/tests/e2e/app_e2e_test.cpp ${CMAKE_SOURCE_DIR}/tests/e2e/operations_e2e_test.cpp)
