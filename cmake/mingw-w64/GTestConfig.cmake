# GoogleTest for the cross build, compiled from the sources Debian's googletest package
# installs, with the same compiler and runtime as the tests; it names its targets
# GTest::gtest and GTest::gtest_main itself.
set(KILN_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
if(NOT TARGET gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(${KILN_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
