# Fails unless the library's dynamic symbol table defines exactly the entry
# points, each under its version: the three of 1.0 unversioned, every later
# call under the node of its release (names of other libraries are
# undefined references there and not listed).
execute_process(COMMAND readelf --dyn-syms --wide ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${LIB}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${out}")
set(names "")
foreach(line IN LISTS lines)
  # Num: Value Size Type Bind Vis Ndx Name
  if(line MATCHES "^ *[0-9]+: +[0-9a-fA-F]+ +[0-9]+ +([A-Z]+) +([A-Z]+) +[A-Z]+ +([A-Z0-9]+) +([^ ]+)")
    set(type "${CMAKE_MATCH_1}")
    set(ndx "${CMAKE_MATCH_3}")
    set(name "${CMAKE_MATCH_4}")
    if(NOT ndx STREQUAL "UND" AND NOT (ndx STREQUAL "ABS" AND name MATCHES "^MOBIHTML_"))
      list(APPEND names "${type}:${name}")
    endif()
  endif()
endforeach()
list(SORT names)
set(expected
  FUNC:CreateMobiService
  FUNC:FreeMobiService
  FUNC:GetMobiCopyright
  OBJECT:MobiServiceGetMetadata@@MOBIHTML_1.1
  OBJECT:MobiServiceSetOption@@MOBIHTML_1.1)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "exported: ${names}; expected: ${expected}")
endif()
message(STATUS "exports: ${names}")
