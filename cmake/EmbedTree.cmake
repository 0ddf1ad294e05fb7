# Carries a folder of files inside the executable: at build time every file below
# the folder becomes a byte array in a generated .cpp, and one function returns the
# folder as a brenlo::FileTree (relative path -> content).
#
#   brenlo_embed_tree(<target> <folder> <namespace> <function> <generated .cpp>)
set(BRENLO_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_tree.cmake)

function(brenlo_embed_tree target folder namespace function output)
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${folder}/*)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DROOT=${folder} -DNAMESPACE=${namespace} -DFUNCTION=${function}
            -DOUTPUT=${output} -P ${BRENLO_EMBED_SCRIPT}
    DEPENDS ${inputs} ${BRENLO_EMBED_SCRIPT}
    COMMENT "Embedding ${folder}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
