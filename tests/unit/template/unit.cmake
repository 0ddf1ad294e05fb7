# The sample templates under fixtures/ are embedded into the test binary the same way
# the step templates are embedded into the installer.
file(GLOB TEMPLATE_FIXTURES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/fixtures/*.sh.tmpl)
brenlo_embed_text_files(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/unit_template_fixtures.cpp
  NAMESPACE brenlo::install::testing
  FUNCTION FixtureTemplates
  SUFFIX .sh.tmpl
  FILES ${TEMPLATE_FIXTURES})
target_sources(unit_template PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/unit_template_fixtures.cpp)
