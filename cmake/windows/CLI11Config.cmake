# CLI11 for the cross build: Debian's header-only package, headers alone.
if(NOT TARGET CLI11::CLI11)
  include(${CMAKE_CURRENT_LIST_DIR}/host-headers.cmake)
  vantrelle_host_headers(CLI11::CLI11 CLI)
endif()
