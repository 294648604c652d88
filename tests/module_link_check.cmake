# The tools own their model of the block and never reach the plug-in's module state: no
# symbol that the module's objects define (its state, handlers and device reads) may be
# in a tool. A tool that linked the module, or code of it, fails here.
#   cmake -DNM=NM "-DMODULE_OBJECTS=A.o;B.o" "-DTOOLS=TOOL;..." -P tests/module_link_check.cmake
cmake_minimum_required(VERSION 3.25)

# The code and data symbols that a file defines, mangled: with global binding only (types
# in capitals), or local ones too. A hidden global of an object is local in a program.
function(defined_symbols file types out)
  execute_process(COMMAND ${NM} --defined-only --format=posix ${file}
                  OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} cannot read ${file}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${listing}")
  set(names "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ .]+) [${types}] ")
      list(APPEND names "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

set(module_symbols "")
foreach(object IN LISTS MODULE_OBJECTS)
  defined_symbols(${object} TDBR names)
  list(APPEND module_symbols ${names})
endforeach()
list(LENGTH module_symbols count)
if(count LESS 10)
  message(FATAL_ERROR "the module's objects define only ${count} symbols: ${module_symbols}")
endif()

set(found "")
foreach(tool IN LISTS TOOLS)
  defined_symbols(${tool} TtDdBbRr names)
  foreach(name IN LISTS names)
    if(name IN_LIST module_symbols)
      get_filename_component(tool_name ${tool} NAME)
      list(APPEND found "${tool_name}: ${name}")
    endif()
  endforeach()
endforeach()
if(found)
  list(JOIN found "\n  " text)
  message(FATAL_ERROR "tools carry the plug-in's module:\n  ${text}")
endif()
message(STATUS "${count} symbols of the module, none in ${TOOLS}")
