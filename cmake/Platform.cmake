# Platform code lives in files ending in _<platform>.cpp; tandrel_platform_sources
# appends the ones of the platform being built.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(TANDREL_PLATFORM linux)
elseif(WIN32)
  set(TANDREL_PLATFORM win)
else()
  message(FATAL_ERROR "Unsupported platform ${CMAKE_SYSTEM_NAME}")
endif()

# tandrel_platform_sources(<var> <base> ...): for each base name add <base>_<platform>.cpp.
function(tandrel_platform_sources var)
  set(out ${${var}})
  foreach(base ${ARGN})
    list(APPEND out ${base}_${TANDREL_PLATFORM}.cpp)
  endforeach()
  set(${var} ${out} PARENT_SCOPE)
endfunction()
