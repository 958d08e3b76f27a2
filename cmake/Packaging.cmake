# SPDX-License-Identifier: GPL-3.0-or-later
# Installing the programs, and two Debian packages (cpack -G DEB in the build
# directory): spi93c46, the window (component gui), and spi93c46-cli, the
# command line and the udev rule (component cli), so that a headless machine
# gets the programmer without Qt Widgets.
include(GNUInstallDirs)

install(TARGETS spi93c46 spi93c46-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT gui)

if(PROJECT_IS_TOP_LEVEL)
    set(CPACK_GENERATOR "DEB")
    set(CPACK_PACKAGE_NAME "spi93c46")
    set(CPACK_PACKAGE_VENDOR "spi93c46")
    set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
    # CPack's DEB generator puts a summary of its own before each package's
    # description unless it is CPack's default one; each description below
    # starts with its package's own summary line instead.
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_NAME} built using CMake")
    set(CPACK_PACKAGE_CONTACT "${SPI93C46_MAINTAINER}")
    set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
    set(CPACK_STRIP_FILES ON)

    set(CPACK_DEB_COMPONENT_INSTALL ON)
    set(CPACK_COMPONENTS_ALL gui cli)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SOURCE "spi93c46")
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SPI93C46_MAINTAINER}")
    set(CPACK_DEBIAN_PACKAGE_SECTION "electronics")
    set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
    # Library dependencies from the binaries themselves.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

    set(CPACK_DEBIAN_GUI_PACKAGE_NAME "spi93c46")
    # The window on real hardware needs the udev rule, which only the
    # command line's package carries.
    set(CPACK_DEBIAN_GUI_PACKAGE_DEPENDS "spi93c46-cli (= ${PROJECT_VERSION})")
    set(CPACK_DEBIAN_GUI_DESCRIPTION
        "93C46 serial EEPROM programmer for FT245BM USB adapters (window)\n"
        "A window that reads, compares, erases and programs the 93C46 serial\n"
        "EEPROM (64 words of 16 bits) wired to the data pins of an FTDI FT245BM\n"
        "USB chip, which it drives in asynchronous bit-bang mode through libftdi1.\n"
        "It loads and saves the chip's image as a 128-byte file and shows the\n"
        "sampled pins as square-wave traces.\n"
        "\n"
        "spi93c46-sim runs the same window on a virtual programmer, an FT245BM\n"
        "with an erased 93C46 simulated in software, for trying it without\n"
        "hardware.")
    string(REPLACE ";" "" CPACK_DEBIAN_GUI_DESCRIPTION "${CPACK_DEBIAN_GUI_DESCRIPTION}")

    set(CPACK_DEBIAN_CLI_PACKAGE_NAME "spi93c46-cli")
    # uaccess is acted on by udev and systemd-logind.
    set(CPACK_DEBIAN_CLI_PACKAGE_RECOMMENDS "udev, systemd")
    set(CPACK_DEBIAN_CLI_PACKAGE_CONTROL_EXTRA
        "${PROJECT_SOURCE_DIR}/packaging/debian/postinst;${PROJECT_SOURCE_DIR}/packaging/debian/postrm")
    set(CPACK_DEBIAN_CLI_DESCRIPTION
        "93C46 serial EEPROM programmer for FT245BM USB adapters (command line)\n"
        "The command-line programmer for 93C46 serial EEPROMs on an FTDI FT245BM\n"
        "USB chip in asynchronous bit-bang mode, for scripts and production\n"
        "lines, with no window toolkit.\n"
        "\n"
        "This package also holds the udev rule that gives the user logged in at\n"
        "the seat access to the adapter, which the window in the spi93c46\n"
        "package needs too.")
    string(REPLACE ";" "" CPACK_DEBIAN_CLI_DESCRIPTION "${CPACK_DEBIAN_CLI_DESCRIPTION}")

    # Debian wants manual pages and changelogs compressed with gzip -9n.
    set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/CompressPackageDocs.cmake")
    include(CPack)
endif()
