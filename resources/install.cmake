# Desktop integration under one id, org.quillbay.Host (the D-Bus name of the running
# application, its Wayland app_id and X11 class, its launcher entry, icon and AppStream
# component): the launcher entry that registers the quillbay: link scheme, the metainfo, the icon
# as SVG and at the usual hicolor sizes, and the licence.
# The entry's Exec line names the installed executable by its full path, worked out at install
# time so that `cmake --install --prefix` elsewhere gets a working entry too.
set(QB_APP_ID org.quillbay.Host)
install(CODE "
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  set(QB_INSTALLED_EXECUTABLE \"\${prefix}/${CMAKE_INSTALL_BINDIR}/quillbay\")
  configure_file(\"${CMAKE_SOURCE_DIR}/resources/${QB_APP_ID}.desktop.in\"
                 \"\$ENV{DESTDIR}\${prefix}/${CMAKE_INSTALL_DATADIR}/applications/${QB_APP_ID}.desktop\" @ONLY)
  message(STATUS \"Installing: \$ENV{DESTDIR}\${prefix}/${CMAKE_INSTALL_DATADIR}/applications/${QB_APP_ID}.desktop\")
")
configure_file(${CMAKE_SOURCE_DIR}/resources/${QB_APP_ID}.metainfo.xml
               ${CMAKE_BINARY_DIR}/${QB_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/${QB_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_SOURCE_DIR}/resources/${QB_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# The PNGs are the SVG drawn at each size (gdk-pixbuf-thumbnailer -s SIZE), kept in the tree so
# that building needs no drawing tool.
foreach(size 16 24 32 48 64 128 256 512)
  install(FILES ${CMAKE_SOURCE_DIR}/resources/icons/${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${QB_APP_ID}.png)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The manual page, compressed as the system's are (gzip -9n: the same bytes at every build).
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/quillbay.1.gz
  COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/resources/quillbay.1 > ${CMAKE_BINARY_DIR}/quillbay.1.gz
  DEPENDS ${CMAKE_SOURCE_DIR}/resources/quillbay.1)
add_custom_target(manual_page ALL DEPENDS ${CMAKE_BINARY_DIR}/quillbay.1.gz)
install(FILES ${CMAKE_BINARY_DIR}/quillbay.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
include(${CMAKE_SOURCE_DIR}/resources/package.cmake)
