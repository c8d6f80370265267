# The unit tests that do not need Linux, cross-built for Windows and run
# under wine by scripts/windows-check.sh. GoogleTest comes from the sources
# of Debian's libgtest-dev, built here with the same compiler.
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# GoogleTest's own sources do not build warning-free with every compiler.
target_compile_options(gtest PRIVATE -w)
target_compile_options(gtest_main PRIVATE -w)

add_executable(vostrel_tests
  cmd/args_test.cc
  cmd/install_settings_test.cc
  cmd/system_log_test.cc
  common/os/command_line_test.cc
  common/os/file_test.cc
  common/os/security_descriptor_test.cc
  common/format_test.cc
  common/literal_test.cc
  common/numbers_test.cc
  common/os/subprocess_windows_test.cc
  config/load_test.cc
  config/model_test.cc
  config/multicheck_test.cc
  config/prefilter_test.cc
  config/line_rules_test.cc
  config/element_settings_test.cc
  config/validate_test.cc
  config/xml_element_test.cc
  config/fingerprint_test.cc
  logger/dir_lock_test.cc
  check/file_info_test.cc
  check/logfile_windows_test.cc
  check/worker_test.cc
  check/command_split_test.cc
  check/eventlog_test.cc
  check/syswindows_test.cc
  cmd/service_test.cc
  cmd/service_settings_test.cc
  cmd/workers_test.cc
  sender/datagram_test.cc
  sender/queue_test.cc
  sender/spool_test.cc
  sender/spool_delivery_test.cc
  winapi/eventreader_test.cc
  winapi/perfquery_test.cc
)
target_include_directories(vostrel_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
# The sources as wine reaches them, through its drive for the Unix root.
target_compile_definitions(vostrel_tests PRIVATE VOSTREL_SOURCE_DIR="Z:${PROJECT_SOURCE_DIR}")
target_link_libraries(vostrel_tests PRIVATE vostrel_cmd vostrel_testsupport gtest_main)
target_link_options(vostrel_tests PRIVATE -static)
# mingw g++ 12 warns falsely (-Wrestrict) inside std::string for one test.
target_compile_options(vostrel_tests PRIVATE -Wno-restrict)

# Started as a command by the tests above and by the wine checks.
add_executable(vostrel_test_helper windows/test_helper.cc)
target_link_options(vostrel_test_helper PRIVATE -municode -static)
add_dependencies(vostrel_tests vostrel_test_helper)

# wine's Event Log API is a stub: this stand-in, loaded in the wine prefix
# as wevtapi.dll, lets the real binding read events of its own.
add_library(fake_wevtapi SHARED windows/fake_wevtapi.cc)
set_target_properties(fake_wevtapi PROPERTIES OUTPUT_NAME wevtapi PREFIX "")
target_link_options(fake_wevtapi PRIVATE -static)

# The service wrapper, the pdh binding and file creation times seen from a
# small program of their own (scripts/windows-check.sh).
add_executable(wintest windows/wintest.cc)
target_link_libraries(wintest PRIVATE vostrel_cmd)
target_link_options(wintest PRIVATE -municode -static)
