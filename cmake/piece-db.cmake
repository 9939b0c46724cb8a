# Databases: the shared SQLite file, the Firebird client, result tables and values, start-up.
brevant_library(db DIRS db db/sqlite db/firebird
  DEPS brevant_base brevant_platform brevant_http PkgConfig::LUA PkgConfig::SQLITE ${FBCLIENT_LIB})
target_link_libraries(brevant_db PUBLIC brevant_scripting)
brevant_tests(db DIRS db DEPS brevant_scripting)
brevant_tests(firebird DIRS db/firebird DEPS brevant_scripting GTest::gmock)
brevant_e2e(db FILES ${CMAKE_SOURCE_DIR}/tests/e2e/db_e2e_test.cpp)
brevant_e2e(firebird
  FILES ${CMAKE_SOURCE_DIR}/tests/e2e/firebird_e2e_test.cpp ${CMAKE_SOURCE_DIR}/tests/db/firebird/firebird_test_support.cpp
  DEPS brevant_scripting GTest::gmock)

# The benchmark helper run by bench/firebird.sh (built on demand only).
add_executable(firebird_bench EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/firebird/firebird_bench.cpp)
target_link_libraries(firebird_bench PRIVATE brevant_scripting)
