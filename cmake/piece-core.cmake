# Server core: command line, lifecycle, routing, certificates.
brevant_library(core DIRS core
  EXCLUDE core/log.cpp core/shutdown_hooks.cpp core/number_text.cpp core/shutdown_signals.cpp
  DEPS brevant_base brevant_http brevant_files brevant_markdown brevant_cgi brevant_scripting brevant_db
       OpenSSL::SSL OpenSSL::Crypto)
brevant_tests(core DIRS core DEPS brevant_core)
brevant_e2e(core FILES ${CMAKE_SOURCE_DIR}/tests/e2e/core_e2e_test.cpp ${CMAKE_SOURCE_DIR}/tests/e2e/operations_e2e_test.cpp)
