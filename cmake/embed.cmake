# Embeds a file into a target as `extern const unsigned char SYM[]` and `extern const std::size_t SYM_size`.
set(SV_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_file.cmake)
function(sv_embed_file target file sym)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded/${sym}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${out} -DSYM=${sym} -P ${SV_EMBED_SCRIPT}
    DEPENDS ${file} ${SV_EMBED_SCRIPT}
    COMMENT "Embedding ${sym}" VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
