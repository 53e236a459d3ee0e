# The handle API and the flat API's reply integrity through the real stack:
# hosts linked with libtav.so, run under tav-sim with its reply faults.
add_executable(handle_host ${CMAKE_CURRENT_LIST_DIR}/handle_host.cpp)
target_link_libraries(handle_host PRIVATE tav Threads::Threads)
tav_warnings(handle_host)

add_executable(integrity_host ${CMAKE_CURRENT_LIST_DIR}/integrity_host.c)
target_link_libraries(integrity_host PRIVATE tav Threads::Threads)
target_compile_options(integrity_host PRIVATE -Wall -Wextra -Wshadow -Wstrict-prototypes
                                              $<$<BOOL:${TAV_WERROR}>:-Werror>)

add_executable(lifetime_host ${CMAKE_CURRENT_LIST_DIR}/lifetime_host.cpp)
target_link_libraries(lifetime_host PRIVATE tav Threads::Threads)
tav_warnings(lifetime_host)

# name | tav-sim options | host and scenario
set(TAV_HANDLE_INTEGRITY_CASES
  "lifetime.reopen | | lifetime_host reopen 200"
  "lifetime.cancel | --reply-delay-ms 1000 | lifetime_host cancel"
  "lifetime.close_thread | --reply-delay-ms 1000 | lifetime_host close-thread"
  "lifetime.signal_cancel | --reply-delay-ms 1000 | lifetime_host signal-cancel"
  "lifetime.signal_close | --reply-delay-ms 1000 | lifetime_host signal-close"
  "lifetime.fork | | lifetime_host fork"
  "handle.boards | --boards 4 | handle_host boards 4"
  "handle.one_handle | --frame-model | handle_host one-handle"
  "handle.lock_second_process | | handle_host lock-second"
  "handle.lock_holder_killed | | handle_host lock-killed"
  "handle.signals | --reply-delay-ms 20 | handle_host signals"
  "integrity.signals | --reply-delay-ms 20 | integrity_host signals"
  "integrity.late_reply | --reply-delay-ms 50 | integrity_host late"
  "integrity.late_every | --late-every 3 --late-ms 100 | integrity_host late-every"
  "integrity.strays | --stray-every 3 | integrity_host strays"
  "integrity.strays_seeded | --stray-every 3 --stray-seed 9 | integrity_host strays"
  "integrity.duplicates | --duplicate-every 2 | integrity_host strays"
  "integrity.close_twice | --boards 2 | integrity_host close"
  "integrity.scan_threads_no_board | --boards 0 | integrity_host scan-threads 0"
  "integrity.scan_threads_boards | --boards 3 | integrity_host scan-threads 3"
  "integrity.close_during_command | --reply-delay-ms 5 | integrity_host close-during-command"
)
foreach(case IN LISTS TAV_HANDLE_INTEGRITY_CASES)
  string(REGEX MATCH "^([^|]*)\\|([^|]*)\\| *([^ ]*) (.*)$" matched "${case}")
  string(STRIP "${CMAKE_MATCH_1}" name)
  separate_arguments(options UNIX_COMMAND "${CMAKE_MATCH_2}")
  string(STRIP "${CMAKE_MATCH_3}" host)
  separate_arguments(arguments UNIX_COMMAND "${CMAKE_MATCH_4}")
  list(PREPEND options ${TAV_ROUND_TRIP_DEVICES})
  add_test(NAME integration.${name}
    COMMAND tav-sim ${options} -- $<TARGET_FILE:${host}> ${arguments})
  set_tests_properties(integration.${name} PROPERTIES
    TIMEOUT 60
    ENVIRONMENT "TMPDIR=${TAV_INTEGRATION_TMP}")
endforeach()
