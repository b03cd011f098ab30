# The set-up every shared library of the project shares, and its install rules.

# zeldream_add_library(<name> NAMESPACE <ns> HEADER_DIR <dir> SOURCES <file>... [PUBLIC_HEADERS <file>...])
# A shared library <name> with the alias <ns>::<name>, the project's compile defaults, the
# project's version and SONAME, and the calling directory as its public include directory in the
# build tree (<includedir>/<dir> once installed, where PUBLIC_HEADERS go).
function(zeldream_add_library name)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "" "NAMESPACE;HEADER_DIR" "SOURCES;PUBLIC_HEADERS")
    add_library(${name} SHARED ${ARG_SOURCES})
    add_library(${ARG_NAMESPACE}::${name} ALIAS ${name})
    zeldream_target_defaults(${name})
    set_target_properties(${name} PROPERTIES
        VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}
        SOVERSION ${PROJECT_VERSION_MAJOR}
        EXPORT_NAME ${name}
        PUBLIC_HEADER "${ARG_PUBLIC_HEADERS}"
        ZELDREAM_NAMESPACE ${ARG_NAMESPACE}
        ZELDREAM_HEADER_DIR ${ARG_HEADER_DIR})
    target_include_directories(${name} PUBLIC
        $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}>
        $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/${ARG_HEADER_DIR}>)
endfunction()

# zeldream_install_library(<name> EXPORT <set>), for a library made by zeldream_add_library:
# installs it with its SONAME links and public headers (into <includedir>/<dir>), its export set
# as <set>.cmake in ZELDREAM_CMAKE_DIR under the namespace <ns>::, and <name>.pc configured from
# cmake/<name>.pc.in (@ONLY, with the caller's variables).
function(zeldream_install_library name)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "" "EXPORT" "")
    get_target_property(ARG_NAMESPACE ${name} ZELDREAM_NAMESPACE)
    get_target_property(ARG_HEADER_DIR ${name} ZELDREAM_HEADER_DIR)
    install(TARGETS ${name} EXPORT ${ARG_EXPORT}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${ARG_HEADER_DIR})
    install(EXPORT ${ARG_EXPORT} NAMESPACE ${ARG_NAMESPACE}:: DESTINATION ${ZELDREAM_CMAKE_DIR})
    configure_file(${PROJECT_SOURCE_DIR}/cmake/${name}.pc.in ${PROJECT_BINARY_DIR}/${name}.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/${name}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
