# The Debian package, made by CPack from this build's own install rules (scripts/package.sh runs
# it): quillbay_<version>_<arch>.deb installing under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillbay)
set(CPACK_PACKAGE_VENDOR "the quillbay developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "window for the quillbay local server")
set(CPACK_PACKAGE_DESCRIPTION
    "quillbay runs its local Python server and shows its pages in a window of its\n\
own. It opens quillbay: invite links, saves downloads, and asks the server to\n\
save before it closes.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "the quillbay developers <maintainers@quillbay.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Libraries from the binaries (dpkg-shlibdeps), plus the interpreter the resource folder links to.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS python3)
# The page's spelling is checked with a dictionary of the person's language, else English.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "hunspell-en-us | hunspell-dictionary")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Debian's copyright file and changelog, which only the package carries.
configure_file(${CMAKE_SOURCE_DIR}/resources/debian/changelog.in
               ${CMAKE_BINARY_DIR}/debian/changelog.Debian @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/resources/debian/add-docs.cmake)
set(QB_DEBIAN_CHANGELOG ${CMAKE_BINARY_DIR}/debian/changelog.Debian)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/debian/cpack-project.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE}
     "set(QB_DEBIAN_COPYRIGHT \"${CMAKE_SOURCE_DIR}/resources/debian/copyright\")\n"
     "set(QB_DEBIAN_CHANGELOG \"${QB_DEBIAN_CHANGELOG}\")\n"
     "set(QB_DEBIAN_LINTIAN_OVERRIDES \"${CMAKE_SOURCE_DIR}/resources/debian/lintian-overrides\")\n")
include(CPack)
