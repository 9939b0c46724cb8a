# The bottom layer: the logger, the configuration record, error, number and quoted texts, lexical paths,
# dates, shutdown hooks and the shutdown signals' mask. It includes nothing of the project's above it.
brevant_library(base DIRS base DEPS fmt::fmt Threads::Threads)
brevant_tests(base DIRS base DEPS brevant_base)

# Helpers shared by the test executables (fake response writer, a running server process, temp folders).
file(GLOB TESTSUPPORT_SRC CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
add_library(brevant_testsupport STATIC ${TESTSUPPORT_SRC})
target_include_directories(brevant_testsupport PUBLIC ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(brevant_testsupport PUBLIC brevant_http GTest::gtest)
target_compile_definitions(brevant_testsupport PRIVATE
  BREVANT_BINARY="${CMAKE_BINARY_DIR}/brevant" BREVANT_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
