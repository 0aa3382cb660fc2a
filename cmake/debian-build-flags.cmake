# Debian's build flags, as dpkg-buildflags gives them with every hardening
# feature on (fortify, stack protector, relro, bind-now), for the plain Linux
# build: the programs the package ships and `make run` starts. The sanitizer
# and fuzz builds go without them (fortify's checked functions get in the
# sanitizers' way), and so does the Windows cross build (its hardening is the
# PE header's, set by the toolchain file).
if(WIN32 OR CMAKE_CROSSCOMPILING OR ZEPRAN_SANITIZE OR ZEPRAN_FUZZ)
  return()
endif()

find_program(ZEPRAN_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)

# Run from the source folder, so that -ffile-prefix-map maps it to ".".
function(zepran_debian_flags kind out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
            ${ZEPRAN_DPKG_BUILDFLAGS} --get ${kind}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

zepran_debian_flags(CPPFLAGS cppflags)
zepran_debian_flags(CFLAGS cflags)
zepran_debian_flags(CXXFLAGS cxxflags)
zepran_debian_flags(LDFLAGS ldflags)

add_compile_options(
  "$<$<COMPILE_LANGUAGE:C>:${cppflags};${cflags}>"
  "$<$<COMPILE_LANGUAGE:CXX>:${cppflags};${cxxflags}>")
add_link_options(${ldflags})
message(STATUS "Debian build flags: ${cppflags} ${cxxflags} ${ldflags}")
