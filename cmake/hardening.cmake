# Debian's hardening flags, as a Debian package build gets them: fortified C library calls,
# stack protector, format checks, read-only relocations bound at start, position-independent
# executables. Taken from dpkg-buildflags (hardening=+all), keeping only what hardening adds to its
# flags: optimisation and debug information stay the build type's.
if(QB_SANITIZE OR QB_FUZZ)
  message(FATAL_ERROR "QB_HARDEN is for release-like builds: it doesn't go with QB_SANITIZE or QB_FUZZ")
endif()
# _FORTIFY_SOURCE needs optimisation, and without it warns, which -Werror turns into an error.
string(TOUPPER "${CMAKE_BUILD_TYPE}" qb_build_type)
if(qb_build_type STREQUAL "DEBUG" OR qb_build_type STREQUAL "")
  message(FATAL_ERROR "QB_HARDEN needs an optimised build type (Release, RelWithDebInfo, MinSizeRel), "
    "not '${CMAKE_BUILD_TYPE}'")
endif()
find_program(QB_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT QB_DPKG_BUILDFLAGS)
  message(FATAL_ERROR "QB_HARDEN needs dpkg-buildflags (Debian package dpkg-dev; scripts/setup.sh installs it)")
endif()

# The words of one flag variable with hardening set to SETTING.
function(qb_buildflags setting variable out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=${setting}
            ${QB_DPKG_BUILDFLAGS} --get ${variable}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

# What hardening=+all has beyond hardening=-all.
function(qb_hardening_flags variable out)
  qb_buildflags(+all ${variable} with)
  qb_buildflags(-all ${variable} without)
  list(REMOVE_ITEM with ${without})
  set(${out} ${with} PARENT_SCOPE)
endfunction()

qb_hardening_flags(CPPFLAGS qb_hardening_cppflags)
qb_hardening_flags(CXXFLAGS qb_hardening_cxxflags)
qb_hardening_flags(LDFLAGS qb_hardening_ldflags)
add_compile_options(${qb_hardening_cppflags} ${qb_hardening_cxxflags})
add_link_options(${qb_hardening_ldflags})
# Position-independent executables, whatever the compiler's default.
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
message(STATUS "Hardening: ${qb_hardening_cppflags} ${qb_hardening_cxxflags} ${qb_hardening_ldflags} PIE")
