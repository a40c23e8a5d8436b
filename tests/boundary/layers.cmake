# The program's layers, lowest first: platform < scsi < ui < the features (disktests,
# tapetests, identify, buffer, resident) < shell. A file may include its own folder and any
# lower layer; a feature includes no other feature. Run as
#   cmake -DSRC=<source root> -P layers.cmake
# and fails with every include that breaks the order, beyond the ones listed below.
cmake_minimum_required(VERSION 3.20)
set(RANK_platform 0)
set(RANK_scsi 1)
set(RANK_ui 2)
foreach(f disktests tapetests identify buffer resident)
  set(RANK_${f} 3)
endforeach()
set(RANK_shell 4)

# Known crossings, each "file -> header", to be taken away, never added to. The program
# state (shell/state.h) names its groups and includes none of them, and so is the
# event stream of unattended runs (resident/report.h), whose hooks sit in every layer.
set(KNOWN
    "scsi/aspi.cpp -> ui/screen.h"          # the "ASPI Timeout" box
    "scsi/errors.cpp -> ui/screen.h"        # the error window
    "scsi/errors.cpp -> ui/ui_state.h"      # error_count
    "scsi/scan.cpp -> ui/ui_state.h"
    "scsi/scan.cpp -> resident/hooks.h"     # remove_hooks before the missing-manager exit
    "scsi/scan.cpp -> ui/menu.h"            # the scan draws the target menu's list
    "scsi/scan.cpp -> ui/screen.h"
    "scsi/scan.cpp -> ui/status_line.h"
    "disktests/qc_test.cpp -> tapetests/tape_common.h"  # Quick QC's tape procedure
    "buffer/transfer.cpp -> disktests/common.h")  # the disk's block questions

file(GLOB_RECURSE files RELATIVE ${SRC} ${SRC}/*.h ${SRC}/*.cpp)
set(bad "")
foreach(f ${files})
  string(REGEX MATCH "^[^/]+" layer "${f}")
  if(NOT DEFINED RANK_${layer})
    continue()
  endif()
  file(STRINGS ${SRC}/${f} lines REGEX "^#include \"[a-z_]+/")
  foreach(line ${lines})
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
    string(REGEX MATCH "^[^/]+" to "${header}")
    if(NOT DEFINED RANK_${to} OR to STREQUAL layer OR header STREQUAL "shell/state.h" OR
       header STREQUAL "resident/report.h")
      continue()
    endif()
    set(up FALSE)
    if(RANK_${to} GREATER RANK_${layer})
      set(up TRUE)
    elseif(RANK_${to} EQUAL 3 AND RANK_${layer} EQUAL 3)
      set(up TRUE)
    endif()
    if(up AND NOT "${f} -> ${header}" IN_LIST KNOWN)
      string(APPEND bad "  ${f} -> ${header}\n")
    endif()
  endforeach()
endforeach()
if(bad)
  message(FATAL_ERROR "includes against the layer order:\n${bad}")
endif()
