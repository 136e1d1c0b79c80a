# Build conventions shared by every target of the tree.

set(VELKO_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough)

if(VELKO_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(VELKO_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT VELKO_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VELKO_SANITIZE must be empty, 'address' or 'thread'")
endif()

# Line tables only: backtraces and sanitizer reports keep their files and lines, the debugger loses
# the variables, and a build costs about a quarter less CPU. CI builds this way.
if(VELKO_DEBUG_INFO STREQUAL "lines")
  add_compile_options(-g1)
elseif(NOT VELKO_DEBUG_INFO STREQUAL "full")
  message(FATAL_ERROR "VELKO_DEBUG_INFO must be 'full' or 'lines'")
endif()

function(velko_target_defaults target)
  target_compile_options(${target} PRIVATE ${VELKO_WARNINGS})
  if(VELKO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# velko_library(<name> [SOURCES files...] [EXCLUDE files...] [DEPS targets...])
# One static library per source folder. Without SOURCES it takes every .cpp of the folder
# (not of its subfolders: views/ is a target of its own), less those named in EXCLUDE.
function(velko_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;EXCLUDE;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    foreach(excluded IN LISTS ARG_EXCLUDE)
      list(REMOVE_ITEM ARG_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
    endforeach()
  endif()
  if(NOT ARG_SOURCES)
    message(STATUS "velko: ${name} has no sources yet; skipped")
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  velko_target_defaults(${name})
endfunction()

# velko_tests(<folder> [DEPS targets...])
# One test executable per folder of tests/, its CTest names prefixed with "<folder>.".
function(velko_tests folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    message(STATUS "velko: tests of ${folder} have no sources yet; skipped")
    return()
  endif()
  string(REPLACE "/" "_" exe "${folder}")
  set(exe "velko_${exe}_tests")
  add_executable(${exe} ${srcs})
  target_link_libraries(${exe} PRIVATE ${ARG_DEPS} velko_test_support GTest::gmock)
  velko_target_defaults(${exe})
  string(REPLACE "/" "." prefix "${folder}")
  gtest_discover_tests(${exe} TEST_PREFIX "${prefix}." DISCOVERY_MODE PRE_TEST
                       DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
