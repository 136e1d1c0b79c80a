# cmake -DDATABASE=<build>/compile_commands.json -DSTAMP=<file> [-DUNITY_OPTIONS=<flags>]
#       -P UnityCompileCommands.cmake
#
# In a unity build CMake lists only the batch files in compile_commands.json, so clangd and
# clang-tidy would find no command for any source file. This rewrites each batch's entry into one
# entry per file the batch includes, with the batch's command less UNITY_OPTIONS (flags that only
# a batch needs, which clang may not know): the flags the file is compiled with. An entry of a
# file compiled alone stays as it is, so running it twice is harmless.

file(READ "${DATABASE}" text)
# Lines become list items: square brackets and semicolons would split or join items, so they
# travel as placeholders.
string(REPLACE "[" "@velko_lb@" text "${text}")
string(REPLACE "]" "@velko_rb@" text "${text}")
string(REPLACE ";" "@velko_sc@" text "${text}")
string(REPLACE "\n" ";" lines "${text}")

set(entries "")
set(entry "")
foreach(line IN LISTS lines)
  if(line STREQUAL "{")
    set(entry "")
    set(file "")
  elseif(line MATCHES "^},?$")
    set(sources "${file}")
    if(file MATCHES "/Unity/unity_[0-9]+_cxx\\.cxx$")
      file(STRINGS "${file}" includes REGEX "^#include \"")
      list(TRANSFORM includes REPLACE "^#include \"(.*)\"$" "\\1" OUTPUT_VARIABLE sources)
    endif()
    foreach(option IN LISTS UNITY_OPTIONS)
      string(REPLACE " ${option}" "" entry "${entry}")
    endforeach()
    foreach(source IN LISTS sources)
      string(REPLACE "${file}" "${source}" one "${entry}")
      string(REPLACE ";" "\n" one "${one}")
      list(APPEND entries "{\n${one}\n}")
    endforeach()
  elseif(NOT line MATCHES "^@velko_[lr]b@$" AND NOT line STREQUAL "")
    list(APPEND entry "${line}")
    if(line MATCHES "^  \"file\": \"(.*)\",?$")
      set(file "${CMAKE_MATCH_1}")
    endif()
  endif()
endforeach()

list(JOIN entries ",\n" text)
set(text "@velko_lb@\n${text}\n@velko_rb@\n")
string(REPLACE "@velko_lb@" "[" text "${text}")
string(REPLACE "@velko_rb@" "]" text "${text}")
string(REPLACE "@velko_sc@" ";" text "${text}")
file(WRITE "${DATABASE}" "${text}")
file(TOUCH "${STAMP}")
