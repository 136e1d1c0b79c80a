# Build conventions shared by every target of the tree.

set(VELKO_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough)

# Undefined behaviour ends the process like an AddressSanitizer error: by default it is only
# printed, and a test whose output nobody reads passes.
if(VELKO_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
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

# LLD links the program and the test executables three to five times faster than the system's
# default linker; a machine without it links with the default.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld VELKO_HAVE_LLD)
if(VELKO_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# Unity builds: each target's files are compiled in batches, one compiler run per batch, so that
# the heavy headers (GoogleTest and GoogleMock, nlohmann-json, the standard library) are parsed and
# their templates instantiated once per batch instead of once per file. Files of one target then
# share a translation unit: names in anonymous namespaces, file-level `using` and macros must be
# unique per target. VELKO_UNITY=OFF compiles every file alone, which shows a file that misses one
# of its own includes or a name that clashes.
option(VELKO_UNITY "Compile each target's files in batches (unity build)" ON)
# Batches of optimised library code stay small, so that no one compiler run holds up the build;
# test batches, compiled without optimisation, spend most of their time parsing GoogleTest and the
# other headers, which larger batches do once for more files (batches of four cost a clean build
# more CPU and did not shorten its longest runs, which are single heavy test files).
set(VELKO_UNITY_BATCH_SIZE 4 CACHE STRING "Files per batch of a library's unity build")
set(VELKO_TEST_UNITY_BATCH_SIZE 8 CACHE STRING "Files per batch of a test executable's unity build")
# Test code is compiled without optimisation: GCC spends most of a test batch optimising GoogleTest's
# expansions, which a test never needs fast (about 40 % of the batch's CPU time). The libraries the
# tests link keep the build type's optimisation, so what is tested is what ships.
set(VELKO_TEST_OPTIMIZATION -O0 CACHE STRING "Optimisation of the test executables' own code")
# GCC warns about a type that holds a member of an anonymous-namespace type when it is defined
# outside the main file, as in a header; in a batch every .cpp is such a file.
set(VELKO_UNITY_OPTIONS -Wno-subobject-linkage)

function(velko_target_defaults target)
  target_compile_options(${target} PRIVATE ${VELKO_WARNINGS})
  if(VELKO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(VELKO_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                                               UNITY_BUILD_BATCH_SIZE ${VELKO_UNITY_BATCH_SIZE})
    target_compile_options(${target} PRIVATE ${VELKO_UNITY_OPTIONS})
  endif()
endfunction()

# velko_library(<name> [SOURCES files...] [EXCLUDE files...] [PUBLIC_DEPS targets...]
#               [DEPS targets...])
# One static library per source folder. Without SOURCES it takes every .cpp of the folder
# (not of its subfolders: views/ is a target of its own), less those named in EXCLUDE.
# PUBLIC_DEPS are the libraries the folder's headers include, which every user needs too; DEPS
# are those only its .cpp files use. A static library still carries its DEPS into the link.
function(velko_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;EXCLUDE;PUBLIC_DEPS;DEPS" ${ARGN})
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
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_DEPS})
  velko_target_defaults(${name})
endfunction()

# velko_tests(<folder> [DEPS targets...])
# One test executable per folder of tests/, its CTest names prefixed with "<folder>.".
# SCREEN: the folder's tests put windows on the test desktop's one screen and click there, so
# they run one at a time among the SCREEN folders (a window of one test could take the click
# meant for another's); the other folders' tests still run beside them.
# SOUND: the folder's tests play calls in real time, one at a time among the SOUND folders.
function(velko_tests folder)
  cmake_parse_arguments(ARG "SCREEN;SOUND" "" "DEPS;LAST" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  # Files named LAST go to the end, into the last unity batch: a heavy file there keeps the
  # first batch from becoming one of the build's slowest steps.
  foreach(last IN LISTS ARG_LAST)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${last})
      message(FATAL_ERROR "velko_tests(${folder}): no ${last} to put last")
    endif()
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${last})
    list(APPEND srcs ${CMAKE_CURRENT_SOURCE_DIR}/${last})
  endforeach()
  if(NOT srcs)
    message(STATUS "velko: tests of ${folder} have no sources yet; skipped")
    return()
  endif()
  string(REPLACE "/" "_" exe "${folder}")
  set(exe "velko_${exe}_tests")
  add_executable(${exe} ${srcs})
  target_link_libraries(${exe} PRIVATE ${ARG_DEPS} velko_test_support GTest::gmock)
  velko_target_defaults(${exe})
  target_compile_options(${exe} PRIVATE ${VELKO_TEST_OPTIMIZATION})
  set_target_properties(${exe} PROPERTIES UNITY_BUILD_BATCH_SIZE ${VELKO_TEST_UNITY_BATCH_SIZE})
  string(REPLACE "/" "." prefix "${folder}")
  set(properties TIMEOUT 300)
  if(ARG_SCREEN)
    list(APPEND properties RESOURCE_LOCK velko_test_screen)
  endif()
  if(ARG_SOUND)
    list(APPEND properties RESOURCE_LOCK velko_test_sound)
  endif()
  gtest_discover_tests(${exe} TEST_PREFIX "${prefix}." DISCOVERY_MODE PRE_TEST
                       DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()
