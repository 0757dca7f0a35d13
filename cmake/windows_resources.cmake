# The Windows resources of a program: a version resource (the file and
# product version from packaging/changelog's first entry, the product's
# name) and an application manifest (packaging/windows/program.rc.in and
# program.manifest.in). Needs VALKORIS_PACKAGE_VERSION, VALKORIS_UPSTREAM
# and VALKORIS_REVISION (cmake/windows_version.cmake) and the RC language.
# program is the name the program is shipped under (a test build of it has
# the same resources).
function(valkoris_windows_resources target program description)
  set(VALKORIS_RESOURCE_NAME ${program})
  set(VALKORIS_RESOURCE_FILE ${program}.exe)
  set(VALKORIS_RESOURCE_DESCRIPTION "${description}")
  set(VALKORIS_FILE_VERSION ${VALKORIS_UPSTREAM}.${VALKORIS_REVISION})
  string(REPLACE "." "," VALKORIS_FILE_VERSION_COMMAS ${VALKORIS_FILE_VERSION})
  file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/copyright copyright REGEX "^Copyright: " LIMIT_COUNT 1)
  string(REGEX REPLACE "^Copyright: ([^<]*[^< ]).*" "Copyright \\1" VALKORIS_RESOURCE_COPYRIGHT
         "${copyright}")
  set(folder ${PROJECT_BINARY_DIR}/windows-resources)
  set(VALKORIS_RESOURCE_MANIFEST ${folder}/${target}.manifest)
  set(templates ${PROJECT_SOURCE_DIR}/packaging/windows)
  configure_file(${templates}/program.manifest.in ${VALKORIS_RESOURCE_MANIFEST} @ONLY)
  configure_file(${templates}/program.rc.in ${folder}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${folder}/${target}.rc)
  set_source_files_properties(${folder}/${target}.rc TARGET_DIRECTORY ${target} PROPERTIES
                              OBJECT_DEPENDS ${VALKORIS_RESOURCE_MANIFEST})
endfunction()
