# The Debian package: `cpack -G DEB` in the build folder writes kestrova_<version>_<arch>.deb of the installed
# tree under /usr.
set(CPACK_PACKAGE_NAME kestrova)
set(CPACK_PACKAGE_VENDOR "The Kestrova developers")
set(CPACK_PACKAGE_CONTACT "Kestrova developers <developers@kestrova.invalid>")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Both are optional at run time: without Calc the spreadsheet buttons say they found none; without the
# translations Qt's own dialogs are in the program's Chinese.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libreoffice-calc, qt6-translations-l10n")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "IPTV channel list tool that checks every source by playing it")
# The summary is the synopsis line; this is the long description below it, in English and Chinese.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Kestrova keeps a local database of IPTV channel sources (group, channel
name, stream URL), merges in TXT and M3U playlists, filters the list and
exports it as TXT or M3U8 files by saved schemes. It checks every source
by really playing it, up to ten at a time, and records whether it played,
failed or timed out, with the picture size, the time to connect and the
download speed. Rows can be exchanged with LibreOffice Calc; kestrova-cli
imports, checks and exports the same list without a display.

Kestrova 是管理 IPTV 直播源的桌面工具：在本地数据库中保存频道源（分组、
频道名称、地址），导入 TXT 和 M3U 播放列表，按条件过滤，并按保存的方案
导出 TXT 或 M3U8 文件。它逐个实际播放直播源（最多同时十个），记录有效、
无效或超时，以及画面尺寸、连接时间和下载速度；可与 LibreOffice Calc
交换数据；kestrova-cli 在命令行中完成导入、检测和导出。")

# Run-time dependencies: those of the two programs as dpkg-shlibdeps computes them from their linked libraries,
# and libmpv, which they open at run time. The spreadsheet plugin is left out of the computation: it is
# optional (opened only when a button needs it), and LibreOffice comes as a recommendation.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(KESTROVA_SHLIBDEPS_BINARIES "${CMAKE_BINARY_DIR}/kestrova;${CMAKE_BINARY_DIR}/kestrova-cli")
set(KESTROVA_SHLIBDEPS_WORK "${CMAKE_BINARY_DIR}/CMakeFiles/kestrova-shlibdeps")
set(KESTROVA_RUNTIME_LOADED "libmpv2")
configure_file("${CMAKE_CURRENT_LIST_DIR}/PackageDepends.cmake.in" "${CMAKE_BINARY_DIR}/PackageDepends.cmake" @ONLY)
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_BINARY_DIR}/PackageDepends.cmake")

include(CPack)
