# The archive tests run the build's own packing script with the build's cmake, and
# compare the embedded payloads with the source tree they were made from.
target_compile_definitions(unit_payloads PRIVATE
  BRENLO_CMAKE_COMMAND="${CMAKE_COMMAND}"
  BRENLO_MODULE_ARCHIVE_SCRIPT="${PROJECT_SOURCE_DIR}/cmake/ModuleArchive.cmake"
  BRENLO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
