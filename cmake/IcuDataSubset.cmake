# calpeek_icu_data_subset(<archive> <list> <out-var>)
#
# Takes ICU's common data out of the static data library (libicudata.a, one
# object whose read-only section is the .dat package), keeps the items that
# <list> names and writes them as assembly that defines the same entry point,
# so that the linker takes them in place of the whole library. Sets <out-var>
# to the assembly file, or to "" (with a warning) when a step fails.
function(calpeek_icu_data_subset archive list out_var)
  set(${out_var} "" PARENT_SCOPE)
  # FindICU looks for icupkg and genccode along with the libraries.
  if(NOT ICU_ICUPKG_EXECUTABLE OR NOT ICU_GENCCODE_EXECUTABLE OR NOT CMAKE_AR OR NOT CMAKE_OBJCOPY)
    message(WARNING "icupkg, genccode, ar or objcopy missing: linking all of ICU's data")
    return()
  endif()

  set(work ${CMAKE_CURRENT_BINARY_DIR}/icudata/work)
  file(REMOVE_RECURSE ${work})
  file(MAKE_DIRECTORY ${work}/full ${work}/items ${work}/subset)
  macro(step)
    execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${work} RESULT_VARIABLE failed
                    OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(failed)
      message(WARNING "ICU data subset: '${ARGN}' failed: ${output}; linking all of ICU's data")
      return()
    endif()
  endmacro()

  step(${CMAKE_AR} x ${archive})
  file(GLOB members RELATIVE ${work} ${work}/*_dat.o ${work}/*_dat.obj)
  list(LENGTH members count)
  if(NOT count EQUAL 1)
    message(WARNING "ICU data subset: no single data object in ${archive}; linking all of ICU's data")
    return()
  endif()
  # icudt72l_dat.o: package icudt72l (l: little-endian ASCII), entry point icudt72_dat.
  string(REGEX REPLACE "_dat\\.o(bj)?$" "" package ${members})
  string(REGEX REPLACE "[lbe]$" "" entry ${package})

  # The package's items are named after it, so the file must be too.
  step(${CMAKE_OBJCOPY} -O binary --only-section=.rodata ${members} full/${package}.dat)
  step(${ICU_ICUPKG_EXECUTABLE} --ignore-deps -x ${list} -d items full/${package}.dat)
  step(${ICU_ICUPKG_EXECUTABLE} --ignore-deps -a ${list} -s items new subset/${package}.dat)
  step(${ICU_GENCCODE_EXECUTABLE} -q -a gcc -e ${entry} --skip-dll-export -d subset subset/${package}.dat)
  # Copied only when it changed, so that configuring again relinks nothing.
  set(source ${CMAKE_CURRENT_BINARY_DIR}/icudata/${package}_dat.S)
  file(COPY_FILE ${work}/subset/${package}_dat.S ${source} ONLY_IF_DIFFERENT)
  file(REMOVE_RECURSE ${work})
  set(${out_var} ${source} PARENT_SCOPE)
endfunction()
