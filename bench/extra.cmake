# Window benchmarks (GTK builds only): a bare WebKitGTK 4.1 window as the floor, and a probe that
# measures a window program from outside. bench/window_startup.sh runs both side by side.
if(QB_GTK)
  add_executable(bare_window bare_window.cpp)
  target_include_directories(bare_window PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(bare_window PRIVATE QB_APP_ROOT="${QB_APP_ROOT}")
  target_link_libraries(bare_window PRIVATE PkgConfig::GTK)
  add_dependencies(bare_window app_resources)

  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
  add_executable(window_probe window_probe.cpp)
  target_link_libraries(window_probe PRIVATE PkgConfig::X11)

  # The main frame's confinement: what its content filter adds to loading the server's page.
  add_executable(confinement_window confinement_window.cpp)
  target_link_libraries(confinement_window PRIVATE qb_platform_gtk qb_platform_posix)
  target_include_directories(confinement_window PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(confinement_window PRIVATE QB_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
