# The version of the headers that Debian's nlohmann-json3-dev installed.
include(/usr/share/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake)
