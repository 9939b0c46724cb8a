# Markdown pages.
brevant_library(markdown DIRS handlers/markdown
  DEPS brevant_base brevant_http brevant_files ${CMARK_GFM_LIB} ${CMARK_GFM_EXT_LIB})
brevant_tests(markdown DIRS handlers/markdown DEPS brevant_markdown)
brevant_e2e(markdown FILES ${CMAKE_SOURCE_DIR}/tests/e2e/markdown_e2e_test.cpp)

# The converter benchmark helper run by bench/markdown.sh (built on demand only).
add_executable(markdown_bench EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/markdown/markdown_bench.cpp)
target_link_libraries(markdown_bench PRIVATE brevant_markdown Threads::Threads)
