# Installing the two programs, and a Debian package of them with the udev
# rule and the desktop entry (cpack -G DEB in the build directory).
include(GNUInstallDirs)

# ui/ adds the programs in a call deferred to the end of the top-level
# directory; this one is deferred after it, so the targets exist by then.
function(spi93c46_install_programs)
    foreach(program IN ITEMS spi93c46 spi93c46-sim)
        if(TARGET ${program})
            install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
        endif()
    endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL spi93c46_install_programs)

if(PROJECT_IS_TOP_LEVEL)
    set(CPACK_GENERATOR "DEB")
    set(CPACK_PACKAGE_NAME "spi93c46")
    set(CPACK_PACKAGE_VENDOR "spi93c46")
    set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
    set(CPACK_PACKAGE_CONTACT "spi93c46 maintainers <spi93c46@localhost>")
    set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
    set(CPACK_STRIP_FILES ON)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION "electronics")
    set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
        "Reads, compares, erases and programs the 93C46 serial EEPROM on an\nFT245BM USB adapter in bit-bang mode (spi93c46), with a virtual\nprogrammer for trying it without hardware (spi93c46-sim).")
    # Library dependencies from the binaries themselves; udev for the rule.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "udev, systemd")
    set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${PROJECT_SOURCE_DIR}/packaging/debian/postinst")
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
    include(CPack)
endif()
