# Where an installation puts things: the GNU folders (bin, share, share/man, ...) under the prefix,
# and the product's private shared libraries in a folder of their own below the library folder.
# BRIVANEL_BINDIR_TO_LIBDIR is that folder as seen from the programs' folder, for their RUNPATH and
# for the player, which loads the driver library from there.
include(GNUInstallDirs)
set(BRIVANEL_LIBDIR "${CMAKE_INSTALL_LIBDIR}/brivanel")
file(RELATIVE_PATH BRIVANEL_BINDIR_TO_LIBDIR "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_LIBDIR}/brivanel")
