# Boards that come and go while the host enumerates and opens them, and odd
# sysfs entries, through the real stack: hosts linked with libtav.so under
# tav-sim.
add_executable(board_churn_host ${CMAKE_CURRENT_LIST_DIR}/board_churn_host.cpp)
target_link_libraries(board_churn_host PRIVATE tav Threads::Threads)
tav_warnings(board_churn_host)

# The board leaves after 40 reports (20 pings) and is back 5 ms later.
set(TAV_CHURN "--unplug-after 40 --replug-after-ms 5")
# name | tav-sim options | host arguments
set(TAV_BOARD_CHURN_CASES
  "churn.list_while_reconnecting | ${TAV_CHURN} | race 2000 1"
  "churn.list_while_six_reconnect | ${TAV_CHURN} | race 1000 6"
  "churn.open_path | --unplug-after 40 | open-path"
)
foreach(case IN LISTS TAV_BOARD_CHURN_CASES)
  string(REGEX MATCH "^([^|]*)\\|([^|]*)\\|(.*)$" matched "${case}")
  string(STRIP "${CMAKE_MATCH_1}" name)
  separate_arguments(options UNIX_COMMAND "${CMAKE_MATCH_2}")
  separate_arguments(arguments UNIX_COMMAND "${CMAKE_MATCH_3}")
  add_test(NAME integration.${name}
    COMMAND tav-sim ${options} -- $<TARGET_FILE:board_churn_host> ${arguments})
  set_tests_properties(integration.${name} PROPERTIES
    TIMEOUT 120
    ENVIRONMENT "TMPDIR=${TAV_INTEGRATION_TMP}")
endforeach()

# The library's enumeration and node lookup against odd and half-gone sysfs
# entries, in a testbed of the host's own.
add_executable(sysfs_boards_host ${CMAKE_CURRENT_LIST_DIR}/sysfs_boards_host.cpp)
pkg_check_modules(HOST_UMOCKDEV REQUIRED IMPORTED_TARGET umockdev-1.0)
target_link_libraries(sysfs_boards_host PRIVATE tav PkgConfig::HOST_UMOCKDEV)
tav_warnings(sysfs_boards_host)
add_test(NAME integration.churn.sysfs_entries
  COMMAND tav-sim --boards 0 -- $<TARGET_FILE:sysfs_boards_host>)
# hidapi 0.13.1 keeps the device it allocated when an open of a node fails
# (a node without a HID device behind it): its leak, not ours.
set_tests_properties(integration.churn.sysfs_entries PROPERTIES
  TIMEOUT 60
  ENVIRONMENT "TMPDIR=${TAV_INTEGRATION_TMP};LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/hidapi.lsan.supp")

# A board opened by any name of its node (a udev symlink, other spellings of
# the path), as hid_open_path opens it, and one node locked whatever names it.
add_executable(node_names_host ${CMAKE_CURRENT_LIST_DIR}/node_names_host.cpp)
target_link_libraries(node_names_host PRIVATE tav)
tav_warnings(node_names_host)
add_test(NAME integration.open_path_node_names
  COMMAND tav-sim --boards 2 -- $<TARGET_FILE:node_names_host>)
set_tests_properties(integration.open_path_node_names PROPERTIES
  TIMEOUT 60
  ENVIRONMENT "TMPDIR=${TAV_INTEGRATION_TMP}")
