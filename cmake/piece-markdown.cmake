# Markdown pages.
brevant_library(markdown DIRS handlers/markdown
  DEPS brevant_base brevant_http brevant_files ${CMARK_GFM_LIB} ${CMARK_GFM_EXT_LIB})
brevant_tests(markdown DIRS handlers/markdown DEPS brevant_markdown)
brevant_e2e(markdown FILES ${CMAKE_SOURCE_DIR}/tests/e2e/markdown_e2e_test.cpp)
