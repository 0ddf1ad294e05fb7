# Packs one module source folder into a reproducible gzip tar archive:
#
#   brenlo_module_archive(DIR <folder> OUTPUT <archive file>)
#
# Entries are the folder's files by their path below it ("go.mod", "cmd/main.go"),
# sorted by name, with mtime 0, owner and group 0 (numeric), modes reduced to
# 0644 / 0755 (so the checkout's umask does not matter) and no name or time in the
# gzip header: the same tree always gives the same bytes. Files named .gitkeep or
# PLACEHOLDER are left out; a folder without any other file gives an empty output
# file (no archive at all), which the installer skips when unpacking.
#
# The archive is rebuilt when a file below the folder changes, appears or goes away.
# Run as a script (cmake -P, with MODULE_DIR and MODULE_OUTPUT) this file does the
# packing itself.

if(CMAKE_SCRIPT_MODE_FILE)
  if(NOT IS_DIRECTORY "${MODULE_DIR}")
    message(FATAL_ERROR "module archive: no folder ${MODULE_DIR}")
  endif()
  file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE "${MODULE_DIR}" "${MODULE_DIR}/*")
  set(entries "")
  foreach(entry IN LISTS found)
    get_filename_component(last "${entry}" NAME)
    if(last STREQUAL ".gitkeep" OR last STREQUAL "PLACEHOLDER")
      continue()
    endif()
    if(entry MATCHES "\n")
      message(FATAL_ERROR "module archive: file name with a line break in ${MODULE_DIR}")
    endif()
    list(APPEND entries "${entry}")
  endforeach()
  list(SORT entries COMPARE STRING)

  if(NOT entries)
    file(WRITE "${MODULE_OUTPUT}" "")
    return()
  endif()
  string(REPLACE ";" "\n" listing "${entries}")
  file(WRITE "${MODULE_OUTPUT}.list" "${listing}\n")
  # The names come from a list file, taken verbatim (a name starting with "-" is a
  # name); no recursion, so the list alone decides the entries and their order.
  execute_process(
    COMMAND tar --create --file=- --directory=${MODULE_DIR} --format=gnu
      --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner --mode=u=rwX,go=rX
      --no-recursion --verbatim-files-from --files-from=${MODULE_OUTPUT}.list
    COMMAND gzip -n -9
    OUTPUT_FILE "${MODULE_OUTPUT}.tmp"
    ERROR_VARIABLE errors
    RESULTS_VARIABLE results)
  file(REMOVE "${MODULE_OUTPUT}.list")
  if(NOT results STREQUAL "0;0")
    file(REMOVE "${MODULE_OUTPUT}.tmp")
    message(FATAL_ERROR "module archive: packing ${MODULE_DIR} failed (${results}): ${errors}")
  endif()
  file(RENAME "${MODULE_OUTPUT}.tmp" "${MODULE_OUTPUT}")
  return()
endif()

function(brenlo_module_archive)
  cmake_parse_arguments(ARCHIVE "" "DIR;OUTPUT" "" ${ARGN})
  set(script ${CMAKE_CURRENT_FUNCTION_LIST_FILE})
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS LIST_DIRECTORIES false ${ARCHIVE_DIR}/*)
  list(SORT inputs)
  # A file that goes away leaves every remaining input older than the archive; this
  # listing changes then (it is rewritten only when its content changes), which
  # rebuilds the archive.
  string(REPLACE ";" "\n" listing "${inputs}")
  file(WRITE ${ARCHIVE_OUTPUT}.inputs.tmp "${listing}\n")
  configure_file(${ARCHIVE_OUTPUT}.inputs.tmp ${ARCHIVE_OUTPUT}.inputs COPYONLY)
  file(REMOVE ${ARCHIVE_OUTPUT}.inputs.tmp)
  add_custom_command(
    OUTPUT ${ARCHIVE_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -DMODULE_DIR=${ARCHIVE_DIR} -DMODULE_OUTPUT=${ARCHIVE_OUTPUT} -P ${script}
    DEPENDS ${inputs} ${ARCHIVE_OUTPUT}.inputs ${script}
    COMMENT "Packing ${ARCHIVE_DIR}"
    VERBATIM)
endfunction()
