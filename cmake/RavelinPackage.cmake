# The Debian package ravelin_<version>_amd64.deb, from the install rules:
# cpack --config <build>/CPackConfig.cmake. Its library dependencies come from
# dpkg-shlibdeps; what the programs load at run time without linking it is named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ravelin)
set(CPACK_PACKAGE_VENDOR "Ravelin developers")
set(CPACK_PACKAGE_CONTACT "Ravelin developers <ravelin@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "static maps, address search and reverse geocoding")
# The extended description; CPack indents it and writes the summary above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Ravelin shows the static map of a web map service for a point and a zoom
level, looks up addresses and lists the places found with one map that marks
them all, and shows the service's answer for a point as a tree.

The package carries the local map service ravelin-mapd with its data
(GeoNames places, Natural Earth land and water), which the program starts by
itself, so that it works with no Internet connection.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window needs a platform plugin; the service draws its labels in DejaVu.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-dejavu-core, fonts-dejavu-extra")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_THREADS 0)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
