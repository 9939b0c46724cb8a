# Databases: start-up, result tables, SQLite functions for scripts.
brevant_library(db DIRS db db/sqlite DEPS brevant_base brevant_firebird PkgConfig::LUA PkgConfig::SQLITE)
brevant_tests(db DIRS db DEPS brevant_db)
brevant_e2e(db FILES ${CMAKE_SOURCE_DIR}/tests/e2e/db_e2e_test.cpp)
