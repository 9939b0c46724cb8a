# Script states, the web functions and the database functions for scripts.
brevant_library(scripting DIRS scripting scripting/db
  DEPS brevant_base brevant_platform brevant_http brevant_db PkgConfig::LUA)
# The script tests run pages through the Lua page handlers.
brevant_tests(scripting DIRS scripting DEPS brevant_handlers)
# The database functions for scripts, over SQLite files of their own and the Firebird server.
brevant_tests(scripting_db DIRS scripting/db
  FILES ${CMAKE_SOURCE_DIR}/tests/db/firebird/firebird_test_support.cpp DEPS brevant_scripting GTest::gmock)
brevant_e2e(scripting FILES ${CMAKE_SOURCE_DIR}/tests/e2e/scripting_e2e_test.cpp)

# Phases of a script request's interpreter state, for bench/scripts.sh.
add_executable(script_state_bench ${CMAKE_SOURCE_DIR}/bench/scripting/state_phases.cpp)
target_link_libraries(script_state_bench PRIVATE brevant_scripting)

# The benchmark helper run by bench/firebird.sh (built on demand only). Its script states get a
# request's context from the test support's response writer.
add_executable(firebird_bench EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/firebird/firebird_bench.cpp)
target_link_libraries(firebird_bench PRIVATE brevant_scripting brevant_testsupport)

# Leak check: the scripting unit tests (a few hundred script requests, failing ones included).
brevant_leak_check(scripting_leak_check test_scripting)
