# Run by CPack after its staging install: Debian's copyright file and the changelog (a native
# package's: changelog.gz), compressed with gzip -9n so that the package's bytes don't change
# with the time of the build, and lintian's overrides for the package.
set(doc "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/quillbay")
file(MAKE_DIRECTORY "${doc}")
file(COPY_FILE "${QB_DEBIAN_COPYRIGHT}" "${doc}/copyright")
file(COPY_FILE "${QB_DEBIAN_CHANGELOG}" "${doc}/changelog")
execute_process(COMMAND gzip -9nf "${doc}/changelog" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip failed on ${doc}/changelog")
endif()
set(overrides "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides")
file(MAKE_DIRECTORY "${overrides}")
file(COPY_FILE "${QB_DEBIAN_LINTIAN_OVERRIDES}" "${overrides}/quillbay")
