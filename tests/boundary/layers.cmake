# The program's layers, lowest first. A file may include any lower layer and the files of its
# own folder in its own layer; nothing else. Above the scsi layer no file reads sense bytes:
# it reads the decoded sense of a request's result, and takes sense_data only whole (to copy
# or show it). Run as
#   cmake -DSRC=<source root> -P layers.cmake
# and fails with every include that breaks the order and every line that indexes sense_data,
# takes a pointer into it or decodes it. A file's layer is that of its folder, one row each:
# no file of a folder stands in another layer.
cmake_minimum_required(VERSION 3.20)
set(LAYERS
    platform 0   # DOS, the BIOS, the ASPI manager, the printer (and its own check)
    state 1      # the program state: names its groups, includes none of them
    catalog 1    # the table of tests and the device kinds: plain data, no state
    scsi 2       # the request path: commands, the helpers, sense, results, state groups
    outcome 3    # a run's tally and the one set of rules that decides its verdict
    ui 4         # screen, windows, menus, fields, status line, block map, event stream
    resident 5   # the interrupt hooks and the pages they show
    scsiui 6     # the scsi subsystem's own screens: the error window, the device scan
    tape 7       # the tape commands and screens the tape tests and Quick QC share
    disktests 8  # the features: none includes another
    tapetests 8
    identify 8
    buffer 8
    shell 9)     # start-up, the main bar and its pull-downs

# The layer of a path's folder ("" when the folder is no part of the program).
function(layer_of path out)
  string(REGEX MATCH "^[^/]+" folder "${path}")
  list(FIND LAYERS "${folder}" i)
  set(rank "")
  if(i GREATER_EQUAL 0)
    math(EXPR j "${i} + 1")
    list(GET LAYERS ${j} rank)
  endif()
  set(${out} "${rank}" PARENT_SCOPE)
endfunction()

# sense_data[i], sense_data + i, a pointer set to it, or decode_sense(... sense_data ...).
set(SENSE_BYTES "sense_data *(\\[|\\+)|\\* *[A-Za-z_]+ *= *[A-Za-z_.]*sense_data *;|decode_sense\\([^)]*sense_data")

file(GLOB_RECURSE files RELATIVE ${SRC} ${SRC}/*.h ${SRC}/*.cpp)
set(bad "")
set(sense_readers "")
foreach(f ${files})
  string(REGEX MATCH "^[^/]+" folder "${f}")
  if(NOT folder MATCHES "^(scsi|platform)$")
    file(STRINGS ${SRC}/${f} lines REGEX "${SENSE_BYTES}")
    foreach(line ${lines})
      if(NOT line MATCHES "^ *//")  # a comment may speak of the bytes
        string(STRIP "${line}" line)
        string(APPEND sense_readers "  ${f}: ${line}\n")
      endif()
    endforeach()
  endif()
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
set(report "")
if(bad)
  string(APPEND report "includes against the layer order:\n${bad}")
endif()
if(sense_readers)
  string(APPEND report "sense bytes read above the scsi layer:\n${sense_readers}")
endif()
if(report)
  message(FATAL_ERROR "${report}")
endif()
