# Suite registry and the cached suite accessors (the entry points are built into libKiln.so
# only, see Renderers/CMakeLists.txt).
target_sources(kiln_static PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/SuiteRegistry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SuiteAccessors.cpp)
