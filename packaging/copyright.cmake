# SPDX-License-Identifier: MIT
# Writes the Debian copyright file from copyright.in, taking the copyright
# lines and the BSD licence of the bundled page packages from the copies npm
# installed, so that the file follows the locked versions.
# cmake -DHEADER=... -DNODE_MODULES=... -DOUTPUT=... -P copyright.cmake
function(read_license module out_lines)
  set(license ${NODE_MODULES}/${module}/LICENSE)
  if(NOT EXISTS ${license})
    message(FATAL_ERROR "${license} is missing; run scripts/setup.sh first")
  endif()
  file(STRINGS ${license} lines ENCODING UTF-8)
  set(${out_lines} "${lines}" PARENT_SCOPE)
endfunction()

set(BUNDLED_COPYRIGHTS "")
foreach(module foliate-js @zip.js/zip.js)
  read_license(${module} lines)
  foreach(line IN LISTS lines)
    if(line MATCHES "^Copyright (\\([cC]\\) )?(.*)$")
      string(APPEND BUNDLED_COPYRIGHTS "           ${CMAKE_MATCH_2}\n")
    endif()
  endforeach()
endforeach()
string(REGEX REPLACE "\n$" "" BUNDLED_COPYRIGHTS "${BUNDLED_COPYRIGHTS}")

# The licence body starts after the copyright line; Debian indents it by one
# space and writes blank lines as " .".
read_license(@zip.js/zip.js lines)
set(BSD_3_CLAUSE_TEXT "")
set(in_body FALSE)
foreach(line IN LISTS lines)
  if(in_body)
    if(line STREQUAL "")
      string(APPEND BSD_3_CLAUSE_TEXT " .\n")
    else()
      string(APPEND BSD_3_CLAUSE_TEXT " ${line}\n")
    endif()
  elseif(line MATCHES "^Copyright")
    set(in_body TRUE)
  endif()
endforeach()
string(REGEX REPLACE "^ \\.\n" "" BSD_3_CLAUSE_TEXT "${BSD_3_CLAUSE_TEXT}")
if(BSD_3_CLAUSE_TEXT STREQUAL "")
  message(FATAL_ERROR "no licence text found in zip.js's LICENSE")
endif()
configure_file(${HEADER} ${OUTPUT} @ONLY)
