# Lua script pages, server pages and the web functions.
brevant_library(scripting DIRS scripting
  DEPS brevant_base brevant_http brevant_files brevant_db PkgConfig::LUA)
brevant_tests(scripting DIRS scripting DEPS brevant_scripting)
brevant_e2e(scripting FILES ${CMAKE_SOURCE_DIR}/tests/e2e/scripting_e2e_test.cpp)

# Phases of a script request's interpreter state, for bench/scripts.sh.
add_executable(script_state_bench ${CMAKE_SOURCE_DIR}/bench/scripting/state_phases.cpp)
target_link_libraries(script_state_bench PRIVATE brevant_scripting brevant_db)
