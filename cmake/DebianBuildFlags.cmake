# Debian's hardening, as a Debian package build gets it from dpkg-buildflags: fortified functions,
# the stack protector, read-only relocations and immediate binding. Taken for every optimised
# Linux build, so that the programs the package ships (made from this build tree) carry it;
# optimisation and debug information stay the build type's. Skipped where dpkg-buildflags is
# missing (it comes with dpkg-dev, which building the package needs anyway), in debug builds
# (fortified functions need optimisation) and under the sanitizers.
if(WIN32 OR GLIMTRACE_SANITIZE)
  return()
endif()
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT DPKG_BUILDFLAGS)
  return()
endif()

set(glimtrace_deb_compile)
set(glimtrace_deb_link)
foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
            ${DPKG_BUILDFLAGS} --get ${kind}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(WARNING "dpkg-buildflags --get ${kind} failed; building without Debian's hardening")
    return()
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^(-g.*|-O.*|-ffile-prefix-map=.*)$")
  if(kind STREQUAL "LDFLAGS")
    list(APPEND glimtrace_deb_link ${flags})
  else()
    list(APPEND glimtrace_deb_compile ${flags})
  endif()
endforeach()

message(STATUS "Debian hardening for optimised builds: ${glimtrace_deb_compile} ${glimtrace_deb_link}")
foreach(flag IN LISTS glimtrace_deb_compile)
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:${flag}>)
endforeach()
foreach(flag IN LISTS glimtrace_deb_link)
  add_link_options($<$<NOT:$<CONFIG:Debug>>:${flag}>)
endforeach()
