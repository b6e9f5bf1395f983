# Desktop integration: the launcher entry that registers the quillbay: link scheme, and the icon.
# The entry's Exec line names the installed executable by its full path, worked out at install
# time so that `cmake --install --prefix` elsewhere gets a working entry too.
install(CODE "
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  set(QB_INSTALLED_EXECUTABLE \"\${prefix}/${CMAKE_INSTALL_BINDIR}/quillbay\")
  configure_file(\"${CMAKE_SOURCE_DIR}/resources/quillbay.desktop.in\"
                 \"\$ENV{DESTDIR}\${prefix}/${CMAKE_INSTALL_DATADIR}/applications/quillbay.desktop\" @ONLY)
  message(STATUS \"Installing: \$ENV{DESTDIR}\${prefix}/${CMAKE_INSTALL_DATADIR}/applications/quillbay.desktop\")
")
install(FILES ${CMAKE_SOURCE_DIR}/resources/quillbay.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
