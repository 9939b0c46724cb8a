# Content handlers and the router: static files, listings, the not-found page, Markdown, CGI, Lua
# scripts and server pages.
brevant_library(handlers DIRS handlers handlers/files handlers/markdown handlers/cgi handlers/scripts
  DEPS brevant_base brevant_platform brevant_http brevant_scripting ${CMARK_GFM_LIB} ${CMARK_GFM_EXT_LIB})
brevant_tests(handlers DIRS handlers DEPS brevant_handlers)
brevant_tests(files DIRS handlers/files DEPS brevant_handlers)
brevant_tests(markdown DIRS handlers/markdown DEPS brevant_handlers)
brevant_tests(cgi DIRS handlers/cgi DEPS brevant_handlers)
# Server pages run through the script tests' fixture.
brevant_tests(scripts DIRS handlers/scripts FILES ${CMAKE_SOURCE_DIR}/tests/scripting/script_fixture.cpp
  DEPS brevant_handlers)
brevant_e2e(files FILES ${CMAKE_SOURCE_DIR}/tests/e2e/files_e2e_test.cpp)
brevant_e2e(markdown FILES ${CMAKE_SOURCE_DIR}/tests/e2e/markdown_e2e_test.cpp)
brevant_e2e(cgi FILES ${CMAKE_SOURCE_DIR}/tests/e2e/cgi_e2e_test.cpp)

# The server page tests under valgrind too.
brevant_leak_check(scripts_leak_check test_scripts)
