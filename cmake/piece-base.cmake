# The pieces every other library uses: the logger, the configuration record, shutdown hooks, the
# shutdown signals' mask.
brevant_library(base
  FILES ${CMAKE_SOURCE_DIR}/src/core/log.cpp ${CMAKE_SOURCE_DIR}/src/core/shutdown_hooks.cpp
        ${CMAKE_SOURCE_DIR}/src/core/number_text.cpp ${CMAKE_SOURCE_DIR}/src/core/shutdown_signals.cpp
  DEPS fmt::fmt Threads::Threads)

# Helpers shared by the test executables (fake response writer, a running server process, temp folders).
file(GLOB TESTSUPPORT_SRC CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
add_library(brevant_testsupport STATIC ${TESTSUPPORT_SRC})
target_include_directories(brevant_testsupport PUBLIC ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(brevant_testsupport PUBLIC brevant_http GTest::gtest)
target_compile_definitions(brevant_testsupport PRIVATE
  BREVANT_BINARY="${CMAKE_BINARY_DIR}/brevant" BREVANT_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
