# What `cmake --install build [--prefix PREFIX]` installs, and the Debian package that
# `cpack -G DEB` (run in build/) makes of the same files with prefix /usr:
#
#   PREFIX/bin/qelfx                              the command-line host
#   PREFIX/lib/freeframe/<Name>.so                the FreeFrame 1.0 plug-ins
#   PREFIX/lib/frei0r-1/<name>.so                 the frei0r modules
#   PREFIX/share/doc/qel-effects/                 README, licence, notices, change log
#
# The folders are the QEL_INSTALL_* settings of the top-level CMakeLists.txt.

get_property(qel_installed_plugins GLOBAL PROPERTY QEL_PLUGINS)
install(TARGETS ${qel_installed_plugins}
  LIBRARY DESTINATION "${QEL_INSTALL_FREEFRAME_DIR}"
  RUNTIME DESTINATION "${QEL_INSTALL_FREEFRAME_DIR}")
if(QEL_FREI0R)
  get_property(qel_installed_frei0r GLOBAL PROPERTY QEL_FREI0R_PLUGINS)
  install(TARGETS ${qel_installed_frei0r} LIBRARY DESTINATION "${QEL_INSTALL_FREI0R_DIR}")
endif()
if(TARGET qelfx)
  install(TARGETS qelfx RUNTIME DESTINATION "${QEL_INSTALL_BIN_DIR}")
endif()

# The README with the pictures it shows and the notice it links to, where its links find
# them.
install(FILES README.md LICENSE CHANGELOG.md DESTINATION "${QEL_INSTALL_DOC_DIR}")
install(FILES docs/gallery.png docs/gallery_footage.png DESTINATION "${QEL_INSTALL_DOC_DIR}/docs")
install(FILES media/README.md DESTINATION "${QEL_INSTALL_DOC_DIR}/media")

if(WIN32)
  return()  # the Windows DLLs are copied into a host's folder by hand; no package
endif()

set(CPACK_PACKAGE_NAME "qel-effects")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "The Qel video effects authors")
set(CPACK_PACKAGE_CONTACT "The Qel video effects authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "particle, fire and stain video effects for FreeFrame and frei0r hosts")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR "DEB")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # qel-effects_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION "video")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The first line of the control file's description is CPACK_PACKAGE_DESCRIPTION_SUMMARY.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Six real-time video effects: QelParticles1, QelParticles2 and QelParticles3 (input
pixels become flying particles that leave trails), QelInferno1 and QelInferno2 (the
picture is set on fire) and QelStains1 (a rotating particle cloud stamps soft dots onto
a persistent canvas).
.
Each effect comes as a FreeFrame 1.0 plug-in in /usr/lib/freeframe and as a frei0r
filter in /usr/lib/frei0r-1, where FFmpeg (-vf frei0r=qelinferno1), GStreamer
(frei0r-filter-qelinferno1) and MLT (frei0r.qelinferno1) find it. The qelfx command
lists, describes and renders the effects over video, image files or a built-in picture.")
# The libraries the programs and modules link come from dpkg-shlibdeps; qelfx runs the
# ffmpeg and ffprobe programs for video files, and `qelfx play` opens its window through
# SDL2 (named as well, so that the package says so even where dpkg-shlibdeps is not run).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg, libsdl2-2.0-0")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gstreamer1.0-plugins-bad, melt")

include(CPack)
