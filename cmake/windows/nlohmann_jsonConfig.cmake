# nlohmann/json for the cross build: Debian's header-only package, headers alone.
if(NOT TARGET nlohmann_json::nlohmann_json)
  include(${CMAKE_CURRENT_LIST_DIR}/host-headers.cmake)
  vantrelle_host_headers(nlohmann_json::nlohmann_json nlohmann)
endif()
