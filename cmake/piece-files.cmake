# Static files, listings, not-found pages, conditional requests and byte ranges.
brevant_library(files DIRS handlers/files DEPS brevant_base brevant_platform brevant_http)
brevant_tests(files DIRS handlers/files DEPS brevant_files)
brevant_e2e(files FILES ${CMAKE_SOURCE_DIR}/tests/e2e/files_e2e_test.cpp)
