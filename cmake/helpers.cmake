# brevant_library(NAME DIRS dir... [FILES f...] DEPS target...)
#   A static library brevant_NAME from every .cpp directly in the given source folders (relative to src/),
#   less the EXCLUDE files (relative to src/), plus FILES.
function(brevant_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;FILES;EXCLUDE;DEPS" ${ARGN})
  set(sources ${ARG_FILES})
  foreach(dir ${ARG_DIRS})
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  foreach(ex ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/src/${ex})
  endforeach()
  add_library(brevant_${name} STATIC ${sources})
  target_include_directories(brevant_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(brevant_${name} PUBLIC ${ARG_DEPS})
endfunction()

# brevant_tests(NAME DIRS dir... DEPS target...)
#   A GoogleTest executable test_NAME from every .cpp in the given folders (relative to tests/),
#   registered with CTest test by test.
function(brevant_tests name)
  cmake_parse_arguments(ARG "" "" "DIRS;FILES;DEPS;LABELS" ${ARGN})
  set(sources ${ARG_FILES})
  foreach(dir ${ARG_DIRS})
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  add_executable(test_${name} ${sources})
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} brevant_testsupport GTest::gtest GTest::gtest_main)
  target_compile_definitions(test_${name} PRIVATE
    BREVANT_BINARY="${CMAKE_BINARY_DIR}/brevant"
    BREVANT_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS "${ARG_LABELS}")
endfunction()

# brevant_e2e(NAME FILES f... [DEPS ...]): an end-to-end test executable that starts build/brevant.
# Its tests carry the CTest label "e2e", and the target e2e_tests builds every one of them with the
# server (the sanitizer pass builds and runs just those).
add_custom_target(e2e_tests)
function(brevant_e2e name)
  cmake_parse_arguments(ARG "" "" "FILES;DEPS" ${ARGN})
  brevant_tests(e2e_${name} FILES ${ARG_FILES} DEPS ${ARG_DEPS} LABELS e2e)
  add_dependencies(test_e2e_${name} brevant)
  add_dependencies(e2e_tests test_e2e_${name} brevant)
endfunction()

# brevant_leak_check(NAME TARGET): the test executable TARGET under valgrind, when it is installed, as the
# CTest test NAME. Host functions unwound by script errors must not leak.
function(brevant_leak_check name target)
  find_program(VALGRIND_PROGRAM valgrind)
  if(VALGRIND_PROGRAM)
    add_test(NAME ${name}
             COMMAND ${VALGRIND_PROGRAM} --leak-check=full --errors-for-leak-kinds=definite,indirect
                     --error-exitcode=9 --quiet $<TARGET_FILE:${target}>)
    set_tests_properties(${name} PROPERTIES TIMEOUT 600)
  endif()
endfunction()

include(GoogleTest)
