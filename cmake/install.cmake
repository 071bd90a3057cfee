# Installing the app: `cmake --install <build> --prefix <prefix>` (and
# `make install`, whose prefix defaults to ~/.local) lays out
#   <prefix>/lib/ombrel/                 the installation folder, which the
#                                        app's own update replaces whole
#   <prefix>/bin/ombrel-desktop          a link to the app's program in it
#   <prefix>/share/applications/ombrel.desktop
#   <prefix>/share/icons/hicolor/<size>/apps/ombrel.png (and scalable .svg)
# The installation folder holds the app's program, the toast program, the
# keychain gatekeeper, the keeper host under keeper-host/, the shipped helper
# when the build is given one, and the marker that lets the app replace the
# folder with an update.
# The installation folder is the component "app", which a release packs; the
# rest is "desktop".

set(OMBREL_SHIPPED_HELPER "" CACHE PATH
    "A folder holding the helper program `ombrel` (and its `helper` folder) to ship in the installation; empty ships none")
# The class of the app's windows (GTK's, from the program's name), which the
# desktop entry names so docks group the windows under it.
set(OMBREL_WM_CLASS "Ombrel-desktop" CACHE STRING "The class of the app's windows")

set(ombrel_folder lib/ombrel)
set(ombrel_packaging ${CMAKE_SOURCE_DIR}/packaging/linux)

install(TARGETS ombrel-desktop tostary ombrel-key RUNTIME DESTINATION ${ombrel_folder} COMPONENT app)
install(TARGETS vsl-keeper-host RUNTIME DESTINATION ${ombrel_folder}/keeper-host COMPONENT app)
if(OMBREL_SHIPPED_HELPER)
  install(PROGRAMS ${OMBREL_SHIPPED_HELPER}/ombrel DESTINATION ${ombrel_folder} COMPONENT app)
  if(IS_DIRECTORY ${OMBREL_SHIPPED_HELPER}/helper)
    install(DIRECTORY ${OMBREL_SHIPPED_HELPER}/helper DESTINATION ${ombrel_folder} COMPONENT app)
  endif()
endif()
file(WRITE ${CMAKE_BINARY_DIR}/install/ombrel-installation "")
install(FILES ${CMAKE_BINARY_DIR}/install/ombrel-installation DESTINATION ${ombrel_folder}
        RENAME .ombrel-installation COMPONENT app)

# The icon at the sizes desktops look for, drawn from its one picture.
find_program(OMBREL_PIXBUF_THUMBNAILER gdk-pixbuf-thumbnailer REQUIRED)
set(icon_sizes 16 24 32 48 64 128 256 512)
set(icon_pngs "")
foreach(size ${icon_sizes})
  set(png ${CMAKE_BINARY_DIR}/install/icons/${size}/ombrel.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/install/icons/${size}
    COMMAND ${OMBREL_PIXBUF_THUMBNAILER} -s ${size} ${ombrel_packaging}/ombrel.svg ${png}
    DEPENDS ${ombrel_packaging}/ombrel.svg VERBATIM)
  list(APPEND icon_pngs ${png})
  install(FILES ${png} DESTINATION share/icons/hicolor/${size}x${size}/apps COMPONENT desktop)
endforeach()
add_custom_target(ombrel-icons ALL DEPENDS ${icon_pngs})
install(FILES ${ombrel_packaging}/ombrel.svg DESTINATION share/icons/hicolor/scalable/apps
        COMPONENT desktop)

# The link and the desktop entry name the final prefix, so both are made at
# install time (a `--prefix` given then counts) and listed in the manifest
# that uninstalling reads.
configure_file(${CMAKE_SOURCE_DIR}/cmake/install_links.cmake.in
               ${CMAKE_BINARY_DIR}/install/links.cmake @ONLY)
install(SCRIPT ${CMAKE_BINARY_DIR}/install/links.cmake COMPONENT desktop)
