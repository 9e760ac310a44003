# cmake -DSTAMP=FILE -P CheckIncludes.cmake SOURCES...: fails when a source of a layer
# includes through "../" (a path that would reach a folder the layer's targets cannot see);
# writes STAMP when all are clean.
set(bad "")
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE 0 ${last})
  set(f "${CMAKE_ARGV${i}}")
  if(NOT f MATCHES "\\.(cpp|h)$")
    continue()
  endif()
  file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]*\\.\\./")
  foreach(l ${lines})
    string(APPEND bad "${f}: ${l}\n")
  endforeach()
endforeach()
if(bad)
  message(FATAL_ERROR "Includes that climb out of their folder (name the layer: \"video/X.h\"):\n${bad}")
endif()
file(WRITE "${STAMP}" "")
