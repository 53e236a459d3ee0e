# Reply alignment through the real stack: default and checked mode under
# frame-timed duplicates and strays, closes from a signal handler, and the
# reply timeout's bounds.
add_executable(alignment_host ${CMAKE_CURRENT_LIST_DIR}/alignment_host.c)
target_link_libraries(alignment_host PRIVATE tav Threads::Threads)
target_compile_options(alignment_host PRIVATE -Wall -Wextra -Wshadow -Wstrict-prototypes
                                              $<$<BOOL:${TAV_WERROR}>:-Werror>)

# name | tav-sim options | host arguments
set(TAV_ALIGNMENT_CASES
  "checked_duplicates | --frame-model --duplicate-every 10 | alternate handle checked 400"
  "checked_strays | --frame-model --stray-every 10 | alternate handle checked 400"
  "checked_both | --frame-model --duplicate-every 10 --stray-every 7 | alternate handle checked 400"
  "checked_late | --frame-model --late-every 9 --late-ms 700 --stray-every 5 | alternate handle checked 60"
  "checked_soak | --frame-model --fram 0:0x50:256 --stray-every 50 --duplicate-every 23 | soak handle checked 2000"
  "checked_dense | --frame-model --duplicate-every 2 --stray-every 3 | alternate handle checked 400"
  # Beyond what checked mode proves (two copies in a row after every 6th
  # reply): 0 wrong on an idle machine, a few where timing meets another
  # alignment (a package build's flags, a loaded machine); the bound catches
  # a regression, the figure is in docs/reply-alignment.md.
  "checked_dense_soak | --frame-model --fram 0:0x50:256 --duplicate-every 2 --stray-every 3 | soak handle checked 600 5"
  # Default mode cannot see a copy that becomes readable after the next
  # write when it has the shape of that command's reply: the figures only.
  "default_duplicates | --frame-model --duplicate-every 10 | alternate handle default 400 400"
  "default_flat_duplicates | --frame-model --duplicate-every 10 | alternate flat default 400 400"
  "default_soak | --frame-model --fram 0:0x50:256 --stray-every 50 --duplicate-every 23 | soak handle default 2000 2000"
  "flat_signal_close | --reply-delay-ms 40 | flat-signal-close"
  "flat_handle_race | --boards 2 | flat-handle-race"
  "timeout_bound | --reply-delay-ms 3000 | timeout-bound 100"
  "no_timeout | --reply-delay-ms 5500 | no-timeout"
  "liveness_100ms | | liveness 100"
  "liveness_5s | | liveness 5000"
  "flat_reopen | --reply-delay-ms 300 | flat-reopen"
)
foreach(case IN LISTS TAV_ALIGNMENT_CASES)
  string(REGEX MATCH "^([^|]*)\\|([^|]*)\\|(.*)$" matched "${case}")
  string(STRIP "${CMAKE_MATCH_1}" name)
  separate_arguments(options UNIX_COMMAND "${CMAKE_MATCH_2}")
  separate_arguments(arguments UNIX_COMMAND "${CMAKE_MATCH_3}")
  add_test(NAME integration.alignment.${name}
    COMMAND tav-sim ${options} -- $<TARGET_FILE:alignment_host> ${arguments})
  set_tests_properties(integration.alignment.${name} PROPERTIES
    TIMEOUT 60
    ENVIRONMENT "TMPDIR=${TAV_INTEGRATION_TMP}")
endforeach()
set_tests_properties(integration.alignment.liveness_5s PROPERTIES TIMEOUT 180)
# At a duplicate every 2nd reply and a stray every 3rd, every 6th reply is
# followed by two copies in a row, beyond what checked mode proves; which
# commands the seeded faults meet depends on where reports arrive while the
# host writes, so these run alone (docs/reply-alignment.md, its figures).
set_tests_properties(integration.alignment.checked_dense integration.alignment.checked_dense_soak
  PROPERTIES RUN_SERIAL TRUE)
# A late reply left by a process that has exited meets the next process's open.
add_test(NAME integration.alignment.flat_across_processes
  COMMAND tav-sim --reply-delay-ms 300 -- sh -c "\"$1\" flat-late-exit && \"$1\" flat-reopen" sh
          $<TARGET_FILE:alignment_host>)
set_tests_properties(integration.alignment.flat_across_processes PROPERTIES
  TIMEOUT 60
  ENVIRONMENT "TMPDIR=${TAV_INTEGRATION_TMP}")
