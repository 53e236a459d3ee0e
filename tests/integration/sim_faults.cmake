# tav-sim's reply faults through the real hidapi, seen by a bare hidapi host:
# the emulated board sends what the options ask for, in order.
add_executable(sim_faults_host ${CMAKE_CURRENT_LIST_DIR}/sim_faults_host.c)
target_link_libraries(sim_faults_host PRIVATE PkgConfig::HIDAPI_HIDRAW)
target_compile_options(sim_faults_host PRIVATE -Wall -Wextra -Wshadow -Wstrict-prototypes
                                               $<$<BOOL:${TAV_WERROR}>:-Werror>)

# name | tav-sim options | host scenario and arguments
set(TAV_SIM_FAULT_CASES
  "stray_every_reply | --stray-every 1 --stray-seed 7 | stray 1"
  "stray_every_third | --stray-every 3 | stray 3"
  "duplicate_every_second | --duplicate-every 2 | duplicate 2"
  "late_every_third | --late-every 3 --late-ms 200 | late 3 200"
  "signals_while_waiting | --reply-delay-ms 20 | signals"
)
foreach(case IN LISTS TAV_SIM_FAULT_CASES)
  string(REGEX MATCH "^([^|]*)\\|([^|]*)\\|(.*)$" matched "${case}")
  string(STRIP "${CMAKE_MATCH_1}" name)
  separate_arguments(options UNIX_COMMAND "${CMAKE_MATCH_2}")
  separate_arguments(arguments UNIX_COMMAND "${CMAKE_MATCH_3}")
  list(PREPEND options ${TAV_ROUND_TRIP_DEVICES})
  add_test(NAME integration.sim_faults.${name}
    COMMAND tav-sim ${options} -- $<TARGET_FILE:sim_faults_host> ${arguments})
  set_tests_properties(integration.sim_faults.${name} PROPERTIES
    TIMEOUT 30
    ENVIRONMENT "TMPDIR=${TAV_INTEGRATION_TMP}")
endforeach()

# The options on tav-sim's command line.
add_test(NAME integration.tav_sim_fault_options
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/tav_sim_fault_options.sh $<TARGET_FILE:tav-sim>)
set_tests_properties(integration.tav_sim_fault_options PROPERTIES
  TIMEOUT 30
  ENVIRONMENT "TMPDIR=${TAV_INTEGRATION_TMP}")
