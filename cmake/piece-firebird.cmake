# Firebird functions for scripts and the start-up probe.
# The result-table code lives in brevant_db and the argument checks in brevant_scripting; these libraries
# link each other (static, so the cycle is fine).
brevant_library(firebird DIRS db/firebird DEPS brevant_base brevant_scripting PkgConfig::LUA ${FBCLIENT_LIB})
target_link_libraries(brevant_firebird PUBLIC brevant_db)
brevant_tests(firebird DIRS db/firebird DEPS brevant_firebird GTest::gmock)
brevant_e2e(firebird
  FILES ${CMAKE_SOURCE_DIR}/tests/e2e/firebird_e2e_test.cpp ${CMAKE_SOURCE_DIR}/tests/db/firebird/firebird_test_support.cpp
  DEPS brevant_firebird GTest::gmock)

# The benchmark helper run by bench/firebird.sh (built on demand only).
add_executable(firebird_bench EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/firebird/firebird_bench.cpp)
target_link_libraries(firebird_bench PRIVATE brevant_firebird)
