# Databases: start-up, result tables, SQLite functions for scripts.
brevant_library(db DIRS db db/sqlite DEPS brevant_base brevant_platform brevant_firebird PkgConfig::LUA PkgConfig::SQLITE)
# The script functions check their arguments with the interpreter helpers of brevant_scripting, which in
# turn installs the database functions (static libraries, so the cycle is fine).
target_link_libraries(brevant_db PUBLIC brevant_scripting)
brevant_tests(db DIRS db DEPS brevant_db)
brevant_e2e(db FILES ${CMAKE_SOURCE_DIR}/tests/e2e/db_e2e_test.cpp)
