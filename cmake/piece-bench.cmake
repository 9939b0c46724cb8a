# The benchmark programs of bench/. The default build makes every one of them and the suite runs each once
# on a tiny input (tests/bench/run_once.sh), so that a program that no longer builds or crashes shows up
# here rather than on the day someone benchmarks with it. The bench/*.sh scripts run these builds.

# CGI: the trivial program, the spawn-read-wait floor under it and the server's process runner alone.
add_executable(cgi_hello ${CMAKE_SOURCE_DIR}/bench/cgi/hello.c)
add_executable(cgi_spawn_floor ${CMAKE_SOURCE_DIR}/bench/cgi/spawn_floor.c)
add_executable(cgi_runner_rate ${CMAKE_SOURCE_DIR}/bench/cgi/runner_rate.cpp)
target_link_libraries(cgi_runner_rate PRIVATE brevant_platform Threads::Threads)

# The Markdown converter beside cmark-gfm, for bench/markdown.sh.
add_executable(markdown_bench ${CMAKE_SOURCE_DIR}/bench/markdown/markdown_bench.cpp)
target_link_libraries(markdown_bench PRIVATE brevant_handlers Threads::Threads)

# The bare layer server that bench/http_layer.sh measures.
add_executable(http_layer_server ${CMAKE_SOURCE_DIR}/bench/layer_server.cpp)
target_link_libraries(http_layer_server PRIVATE brevant_http)

# Phases of a script request's interpreter state, for bench/scripts.sh.
add_executable(script_state_bench ${CMAKE_SOURCE_DIR}/bench/scripting/state_phases.cpp)
target_link_libraries(script_state_bench PRIVATE brevant_scripting)

# The script functions over the Firebird client library, for bench/firebird.sh. Its script states get a
# request's context from the test support's response writer.
add_executable(firebird_bench ${CMAKE_SOURCE_DIR}/bench/firebird/firebird_bench.cpp)
target_link_libraries(firebird_bench PRIVATE brevant_scripting brevant_testsupport)

set_target_properties(cgi_hello cgi_spawn_floor cgi_runner_rate markdown_bench http_layer_server
  script_state_bench firebird_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# brevant_bench_run(PROGRAM args...): the CTest test BenchPrograms.PROGRAM_runs_once, which runs the program
# once through tests/bench/run_once.sh. A run that cannot take place here (no Firebird server) is skipped.
function(brevant_bench_run program)
  add_test(NAME BenchPrograms.${program}_runs_once
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/bench/run_once.sh ${program} ${ARGN})
  set_tests_properties(BenchPrograms.${program}_runs_once PROPERTIES TIMEOUT 60 SKIP_RETURN_CODE 77 LABELS bench)
endfunction()

brevant_bench_run(cgi_hello $<TARGET_FILE:cgi_hello>)
brevant_bench_run(cgi_spawn_floor $<TARGET_FILE:cgi_spawn_floor> $<TARGET_FILE:cgi_hello>)
brevant_bench_run(cgi_runner_rate $<TARGET_FILE:cgi_runner_rate> $<TARGET_FILE:cgi_hello>)
brevant_bench_run(markdown_bench $<TARGET_FILE:markdown_bench>)
brevant_bench_run(http_layer_server $<TARGET_FILE:http_layer_server>)
brevant_bench_run(script_state_bench $<TARGET_FILE:script_state_bench>)
brevant_bench_run(firebird_bench $<TARGET_FILE:firebird_bench>)
