# Builds the MSI of the staged files with wixl, then makes its Upgrade table
# replace an installed VALKORIS of the same version as well as an older one.
#   cmake -DUPSTREAM=1.2.0 -DREVISION=1 -DFOLDER=<folder> -DOUT=<file.msi>
#         -P build_msi.cmake
# FOLDER holds the staged folder VALKORIS; the sources the installer's
# description names are taken from there. The MSI's ProductVersion is
# cmake/windows_version.cmake's. Every build has a new product code, so that
# two builds of one version are two products, of which one replaces the
# other.
#
# wixl writes the MajorUpgrade's row of older products with an exclusive
# maximum and ignores AllowSameVersionUpgrades and IncludeMaximum; the row's
# attributes cannot be updated by SQL either (they are part of the table's
# key). So the table is exported, the inclusive maximum
# (msidbUpgradeAttributesVersionMaxInclusive, 0x200) is set on that row, and
# the table is imported again.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/windows_version.cmake)
foreach(parameter UPSTREAM REVISION FOLDER OUT)
  if(NOT DEFINED ${parameter})
    message(FATAL_ERROR "build_msi.cmake needs -D${parameter}=...")
  endif()
endforeach()
valkoris_msi_version(${UPSTREAM} ${REVISION} VALKORIS_MSI_VERSION problem)
if(NOT problem STREQUAL "")
  message(FATAL_ERROR "${problem}")
endif()
set(VALKORIS_PACKAGE_VERSION ${UPSTREAM}-${REVISION})
find_program(WIXL wixl REQUIRED)
find_program(MSIINFO msiinfo REQUIRED)
find_program(MSIBUILD msibuild REQUIRED)

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${FOLDER} RESULT_VARIABLE status
                  OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " line)
    message(FATAL_ERROR "${line}: ${status}\n${output}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

set(wxs ${FOLDER}/valkoris.wxs)
set(tables ${FOLDER}/msi-tables)
configure_file(${CMAKE_CURRENT_LIST_DIR}/valkoris.wxs.in ${wxs} @ONLY)
file(REMOVE ${OUT})
file(REMOVE_RECURSE ${tables})
file(MAKE_DIRECTORY ${tables})
run(${WIXL} -a x64 -o ${OUT} ${wxs})

# The rows: UpgradeCode, VersionMin, VersionMax, Language, Attributes,
# Remove, ActionProperty, tab-separated, each line ending in CR LF. The row
# of the older products is the one with a maximum and no minimum.
run(${MSIINFO} export ${OUT} Upgrade)
string(REPLACE "." "\\." version_pattern ${VALKORIS_MSI_VERSION})
string(REGEX MATCH "\n([^\t\r\n]*)\t\t${version_pattern}\t([^\t\r\n]*)\t([0-9]+)\t" row "${output}")
if(row STREQUAL "")
  message(FATAL_ERROR "${OUT}: no Upgrade row of the older versions:\n${output}")
endif()
math(EXPR attributes "${CMAKE_MATCH_3} | 0x200" OUTPUT_FORMAT DECIMAL)
string(REPLACE "${row}" "\n${CMAKE_MATCH_1}\t\t${VALKORIS_MSI_VERSION}\t${CMAKE_MATCH_2}\t${attributes}\t"
               table "${output}")
file(WRITE ${tables}/Upgrade.idt "${table}")
run(${MSIBUILD} ${OUT} -i ${tables}/Upgrade.idt)
run(${MSIINFO} export ${OUT} Upgrade)
if(NOT output STREQUAL table)
  message(FATAL_ERROR "${OUT}: the Upgrade table was not replaced:\n${output}")
endif()
file(REMOVE_RECURSE ${tables})
