# The versions of the Windows programs and packages, from the Debian
# package's version UPSTREAM-REVISION (packaging/changelog's first entry).
#
# Windows Installer compares only the first three fields of ProductVersion
# (at most 255.255.65535), so the revision goes into the third one:
# MAJOR.MINOR.(PATCH * 100 + REVISION). 1.2.0-1 is 1.2.1, 1.2.0-2 is 1.2.2,
# 1.2.1-1 is 1.2.101. A revision is 0 to 99, and PATCH * 100 + REVISION is
# at most 65535.
# The programs' version resources keep the four fields as they are
# (MAJOR.MINOR.PATCH.REVISION).

# Sets <prefix>_PACKAGE_VERSION (1.2.0-1), <prefix>_UPSTREAM (1.2.0),
# <prefix>_REVISION (1) from changelog's first line, or ends with an error.
function(valkoris_changelog_version changelog prefix)
  file(STRINGS ${changelog} head LIMIT_COUNT 1)
  if(NOT head MATCHES "^valkoris \\(([0-9]+\\.[0-9]+\\.[0-9]+)-([0-9]+)\\)")
    message(FATAL_ERROR "${changelog} begins with no version MAJOR.MINOR.PATCH-REVISION: ${head}")
  endif()
  set(${prefix}_PACKAGE_VERSION ${CMAKE_MATCH_1}-${CMAKE_MATCH_2} PARENT_SCOPE)
  set(${prefix}_UPSTREAM ${CMAKE_MATCH_1} PARENT_SCOPE)
  set(${prefix}_REVISION ${CMAKE_MATCH_2} PARENT_SCOPE)
endfunction()

# Sets out to the MSI's ProductVersion of upstream (MAJOR.MINOR.PATCH) and
# revision, or to an empty text and error to the reason when they do not
# fit.
function(valkoris_msi_version upstream revision out error)
  set(${out} "" PARENT_SCOPE)
  if(NOT revision MATCHES "^[0-9]+$" OR NOT upstream MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    set(${error} "${upstream}-${revision} is no version MAJOR.MINOR.PATCH-REVISION" PARENT_SCOPE)
    return()
  endif()
  set(major ${CMAKE_MATCH_1})
  set(minor ${CMAKE_MATCH_2})
  set(patch ${CMAKE_MATCH_3})
  # Text lengths first: math() would overflow on a very long number.
  string(LENGTH "${major}${minor}${patch}${revision}" digits)
  if(digits GREATER 16)
    set(${error} "${upstream}-${revision} has numbers too long for an MSI version" PARENT_SCOPE)
    return()
  endif()
  math(EXPR build "${patch} * 100 + ${revision}")
  if(major GREATER 255 OR minor GREATER 255)
    set(${error} "${upstream}: an MSI version has a major and a minor version of at most 255" PARENT_SCOPE)
  elseif(revision GREATER 99)
    set(${error} "${upstream}-${revision}: an MSI version holds a revision of at most 99" PARENT_SCOPE)
  elseif(build GREATER 65535)
    set(${error} "${upstream}-${revision}: the patch level * 100 + the revision is over 65535" PARENT_SCOPE)
  else()
    math(EXPR major "${major}")
    math(EXPR minor "${minor}")
    set(${out} "${major}.${minor}.${build}" PARENT_SCOPE)
    set(${error} "" PARENT_SCOPE)
  endif()
endfunction()
