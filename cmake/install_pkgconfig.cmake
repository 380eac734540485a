# Writes ostrelin.pc at install time, so that its prefix is the one the installation uses
# (cmake --install --prefix), under DESTDIR when one is given.
set(pc_dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${OSTRELIN_LIBDIR}/pkgconfig")
file(MAKE_DIRECTORY "${pc_dir}")
file(WRITE "${pc_dir}/ostrelin.pc" "prefix=${CMAKE_INSTALL_PREFIX}
libdir=\${prefix}/${OSTRELIN_LIBDIR}
includedir=\${prefix}/${OSTRELIN_INCLUDEDIR}

Name: ostrelin
Description: Laser engraver back end: HPGL pages, bitmap rows and vector strokes to the machine job stream
Version: ${OSTRELIN_VERSION}
Libs: -L\${libdir} -lostrelin
Cflags: -I\${includedir}
")
message(STATUS "Installing: ${pc_dir}/ostrelin.pc")
