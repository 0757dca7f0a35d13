# The unit tests, one list for both platforms: tests/CMakeLists.txt builds
# them on POSIX systems, tests/windows/CMakeLists.txt on Windows beside the
# tests of what only Windows has. Paths are relative to this folder.
set(VALKORIS_UNIT_TESTS
  blowfish_test.cpp
  check_summary_test.cpp
  child_runner_contract_test.cpp
  decrypt_value_test.cpp
  ini_lookup_test.cpp
  monitor_rules_test.cpp
  option_scan_test.cpp
  seconds_test.cpp
  secret_mask_test.cpp
  text_escape_test.cpp
)
# POSIX only, each for its reason.
set(VALKORIS_UNIT_TESTS_POSIX
  child_runner_test.cpp   # signals, process groups and forks (Windows: child_runner_windows_test)
  descriptor_io_test.cpp  # non-blocking pipes and SIGPIPE
  record_format_test.cpp  # FIFOs, symbolic links and file modes
)
