# The MSI's ProductVersion of a package version (cmake/windows_version.cmake):
# later revisions and later patch levels give greater versions in the three
# fields that Windows Installer compares, and a version that does not fit is
# refused with a reason.
#   cmake -P msi_version_test.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/windows_version.cmake)
set(failed 0)
# upstream|revision|ProductVersion, or "" for a refused one.
foreach(entry
    "1.2.0|1|1.2.1"
    "1.2.0|2|1.2.2"
    "1.2.0|99|1.2.99"
    "1.2.1|0|1.2.100"
    "1.2.1|1|1.2.101"
    "1.10.0|1|1.10.1"
    "255.255.655|35|255.255.65535"
    "1.2.655|36|"
    "1.2.0|100|"
    "256.0.0|1|"
    "1.256.0|1|"
    "1.2|1|"
    "1.2.0|x|"
    "1.2.99999999999999999999|1|")
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 upstream)
  list(GET entry 1 revision)
  list(GET entry 2 expected)
  valkoris_msi_version(${upstream} ${revision} got problem)
  if(NOT got STREQUAL expected OR (expected STREQUAL "" AND problem STREQUAL "")
     OR (NOT expected STREQUAL "" AND NOT problem STREQUAL ""))
    message("FAIL: ${upstream}-${revision}: \"${got}\" (${problem}), expected \"${expected}\"")
    set(failed 1)
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "the MSI versions are wrong")
endif()
message("PASS: the MSI versions")
