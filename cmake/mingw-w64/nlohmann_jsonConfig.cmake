# nlohmann-json for the cross build: header only, found in the cross build's header folder
# (its own package file would add the whole of /usr/include).
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
endif()
