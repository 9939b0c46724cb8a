# Lua script pages, server pages and the web functions.
brevant_library(scripting DIRS scripting
  DEPS brevant_base brevant_http brevant_files brevant_db PkgConfig::LUA)
brevant_tests(scripting DIRS scripting DEPS brevant_scripting)
brevant_e2e(scripting FILES ${CMAKE_SOURCE_DIR}/tests/e2e/scripting_e2e_test.cpp)
