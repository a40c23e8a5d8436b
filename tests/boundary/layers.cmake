# The program's layers, lowest first. A file may include any lower layer and the files of its
# own folder in its own layer; nothing else. Run as
#   cmake -DSRC=<source root> -P layers.cmake
# and fails with every include that breaks the order. A file's layer is that of the longest
# entry that begins its path.
cmake_minimum_required(VERSION 3.20)
set(LAYERS
    "platform/" 0               # DOS, the BIOS, the ASPI manager, the printer (and its own check)
    "shell/state.h" 1           # the program state: names its groups, includes none of them
    "scsi/" 2                   # the request path: commands, the helpers, sense, the state groups
    "ui/" 3                     # screen, windows, menus, fields, status line, event stream
    "resident/" 4               # the interrupt hooks and the pages they show
    "scsi/errors." 5            # the scsi subsystem's own screens: the error window,
    "scsi/scan." 5              #   the device scan and selection
    "tapetests/tape_common." 6  # the tape commands and screens Quick QC shares
    "disktests/" 7              # the features: none includes another
    "tapetests/" 7
    "identify/" 7
    "buffer/" 7
    "shell/" 8)

# The layer of a path ("" when the path is no part of the program).
function(layer_of path out)
  set(best "")
  set(best_len 0)
  list(LENGTH LAYERS n)
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 2)
    list(GET LAYERS ${i} prefix)
    math(EXPR j "${i} + 1")
    list(GET LAYERS ${j} rank)
    string(LENGTH "${prefix}" len)
    string(SUBSTRING "${path}" 0 ${len} head)
    if(head STREQUAL prefix AND len GREATER best_len)
      set(best ${rank})
      set(best_len ${len})
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files RELATIVE ${SRC} ${SRC}/*.h ${SRC}/*.cpp)
set(bad "")
foreach(f ${files})
  layer_of("${f}" from)
  if(from STREQUAL "")
    continue()
  endif()
  string(REGEX MATCH "^[^/]+" from_folder "${f}")
  file(STRINGS ${SRC}/${f} lines REGEX "^#include \"[a-z_]+/")
  foreach(line ${lines})
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
    layer_of("${header}" to)
    if(to STREQUAL "")
      continue()
    endif()
    string(REGEX MATCH "^[^/]+" to_folder "${header}")
    if(to GREATER from OR (to EQUAL from AND NOT to_folder STREQUAL from_folder))
      string(APPEND bad "  ${f} -> ${header}\n")
    endif()
  endforeach()
endforeach()
if(bad)
  message(FATAL_ERROR "includes against the layer order:\n${bad}")
endif()
