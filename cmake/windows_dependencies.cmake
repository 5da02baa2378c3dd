# Third-party libraries compiled from source for a cross build, where the
# build machine's own libraries are of the wrong kind.
include_guard(GLOBAL)

# TinyXML from an unpacked source package: its four sources as a static
# library, always with the STL interface (as Debian's build has it).
function(varnholt_tinyxml_from_source folder)
  set(sources tinyxml.cpp tinystr.cpp tinyxmlerror.cpp tinyxmlparser.cpp)
  list(TRANSFORM sources PREPEND ${folder}/)
  foreach(source IN LISTS sources)
    if(NOT EXISTS ${source})
      message(FATAL_ERROR "TinyXML source ${source} is missing")
    endif()
  endforeach()
  add_library(tinyxml_static STATIC ${sources})
  target_compile_definitions(tinyxml_static PUBLIC TIXML_USE_STL)
  target_include_directories(tinyxml_static SYSTEM PUBLIC ${folder})
  # Third-party code: its warnings are not ours to fix.
  target_compile_options(tinyxml_static PRIVATE -w)
  add_library(tinyxml::tinyxml ALIAS tinyxml_static)
endfunction()

# GoogleTest and GoogleMock from their source tree; the tree itself defines
# GTest::gtest, GTest::gmock and GTest::gtest_main.
function(varnholt_gtest_from_source folder)
  if(NOT EXISTS ${folder}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found in ${folder}")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${folder} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endfunction()
