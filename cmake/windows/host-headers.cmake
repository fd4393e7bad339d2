# Exposes one folder of the host's /usr/include to the cross build: a link to it in a folder of its own, so
# that the host's C library headers never come into reach of the mingw-w64 compiler.
function(vantrelle_host_headers target folder)
  set(root ${CMAKE_BINARY_DIR}/host-headers/${target})
  if(NOT EXISTS ${root}/${folder})
    if(NOT EXISTS /usr/include/${folder})
      message(FATAL_ERROR "/usr/include/${folder} is missing: scripts/install-deps.sh installs it")
    endif()
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK /usr/include/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${root})
endfunction()
