# Databases: the shared SQLite file, the Firebird client, row cursors and values, start-up. No Lua: the
# database functions for scripts are in scripting/db.
brevant_library(db DIRS db db/sqlite db/firebird
  DEPS brevant_base brevant_platform brevant_http PkgConfig::SQLITE ${FBCLIENT_LIB})
# The tests of the shared SQLite handle and its statement cache drive them from scripts, as requests do.
brevant_tests(db DIRS db db/sqlite FILES ${CMAKE_SOURCE_DIR}/tests/scripting/db/script_runner.cpp DEPS brevant_scripting)
brevant_tests(firebird DIRS db/firebird DEPS brevant_db GTest::gmock)
brevant_e2e(db FILES ${CMAKE_SOURCE_DIR}/tests/e2e/db_e2e_test.cpp)
brevant_e2e(firebird
  FILES ${CMAKE_SOURCE_DIR}/tests/e2e/firebird_e2e_test.cpp ${CMAKE_SOURCE_DIR}/tests/db/firebird/firebird_test_support.cpp
  DEPS brevant_db GTest::gmock)
