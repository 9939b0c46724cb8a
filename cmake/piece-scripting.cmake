# Script states, the web functions and the database functions for scripts.
brevant_library(scripting DIRS scripting scripting/db
  DEPS brevant_base brevant_platform brevant_http brevant_db PkgConfig::LUA)
# The script tests run pages through the Lua page handlers.
brevant_tests(scripting DIRS scripting DEPS brevant_handlers)
# The database functions for scripts, over SQLite files of their own and the Firebird server.
brevant_tests(scripting_db DIRS scripting/db
  FILES ${CMAKE_SOURCE_DIR}/tests/db/firebird/firebird_test_support.cpp DEPS brevant_scripting GTest::gmock)
brevant_e2e(scripting FILES ${CMAKE_SOURCE_DIR}/tests/e2e/scripting_e2e_test.cpp)

# Leak check: the scripting unit tests (a few hundred script requests, failing ones included).
brevant_leak_check(scripting_leak_check test_scripting)
