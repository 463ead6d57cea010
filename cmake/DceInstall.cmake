# Install layout and rules shared by every part of the tree.
#
# `cmake --install <build> [--prefix P] [--component suite|platform]` lays out a DCE
# installation tree (DCELOCAL, /opt/dcelocal by default): bin/ (programs, and the message
# catalogues in bin/dce_modules/<locale>/), lib/, include/cellconf/, share/snmp/mibs/.
# A few deliverables go to fixed system places (the PAM module's directory, /bin, the NSS
# module's directory); DESTDIR is put before every path, so a package build can stage the
# whole install.
#
# Components: `suite` (the deliverables) and `platform` (the stand-ins of the DCE runtime,
# the cell and its daemons, and the host commands: a real host has its own, so they are
# installed only where the platform is missing).

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /opt/dcelocal CACHE PATH "installation directory (DCELOCAL)" FORCE)
endif()

set(DCEHOST_INSTALL_BINDIR bin)
set(DCEHOST_INSTALL_LIBDIR lib)
set(DCEHOST_INSTALL_NLSDIR bin/dce_modules/C)
set(DCEHOST_INSTALL_MIBDIR share/snmp/mibs)
set(DCEHOST_INSTALL_INCLUDEDIR include)
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(_dcehost_syslib /lib/${CMAKE_LIBRARY_ARCHITECTURE})
else()
  set(_dcehost_syslib /lib)
endif()
set(DCEHOST_PAM_MODULE_DIR ${_dcehost_syslib}/security CACHE PATH "where PAM modules are installed")
set(DCEHOST_NSS_MODULE_DIR ${_dcehost_syslib} CACHE PATH "where name-service modules are installed")
set(DCEHOST_SYSTEM_BINDIR /bin CACHE PATH "the system's program directory, for programs named by a fixed path")

# Installed programs find the installed libraries beside them, wherever the tree was put
# (a staged DESTDIR included); those installed in system places find them under the prefix.
set(CMAKE_INSTALL_RPATH "\$ORIGIN/../lib;\$ORIGIN;${CMAKE_INSTALL_PREFIX}/lib")

# dcehost_install(TARGETS <targets...> | FILES <files...> | PROGRAMS <scripts...>
#                 [DESTINATION <dir>] [COMPONENT suite|platform] [ROOT] [SETUID])
# DESTINATION defaults to bin/ for programs and lib/ for libraries; a relative one is
# under the prefix. ROOT: the file must be owned by root (a privileged helper or module);
# SETUID: also mode 4755. Installing as another user cannot give either: the install
# says so for each such file and leaves the file without its setuid bit.
function(dcehost_install)
  cmake_parse_arguments(I "ROOT;SETUID" "DESTINATION;COMPONENT" "TARGETS;FILES;PROGRAMS" ${ARGN})
  if(NOT I_COMPONENT)
    set(I_COMPONENT suite)
  endif()
  set(exec_perms OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(perms ${exec_perms})
  if(I_SETUID)
    set(I_ROOT ON)
    list(APPEND perms SETUID)
  endif()

  set(names "")
  if(I_TARGETS)
    foreach(t IN LISTS I_TARGETS)
      get_target_property(type ${t} TYPE)
      set(dest ${I_DESTINATION})
      if(NOT dest)
        if(type STREQUAL "EXECUTABLE")
          set(dest ${DCEHOST_INSTALL_BINDIR})
        else()
          set(dest ${DCEHOST_INSTALL_LIBDIR})
        endif()
      endif()
      if(type STREQUAL "EXECUTABLE")
        install(TARGETS ${t} RUNTIME DESTINATION ${dest} PERMISSIONS ${perms} COMPONENT ${I_COMPONENT})
      else()
        install(TARGETS ${t} LIBRARY DESTINATION ${dest} COMPONENT ${I_COMPONENT})
      endif()
      list(APPEND names "${dest}/$<TARGET_FILE_NAME:${t}>")
    endforeach()
  endif()
  if(I_PROGRAMS)
    set(dest ${I_DESTINATION})
    if(NOT dest)
      set(dest ${DCEHOST_INSTALL_BINDIR})
    endif()
    install(PROGRAMS ${I_PROGRAMS} DESTINATION ${dest} PERMISSIONS ${perms} COMPONENT ${I_COMPONENT})
    foreach(f IN LISTS I_PROGRAMS)
      get_filename_component(n ${f} NAME)
      list(APPEND names "${dest}/${n}")
    endforeach()
  endif()
  if(I_FILES)
    if(NOT I_DESTINATION)
      message(FATAL_ERROR "dcehost_install(FILES ...) needs a DESTINATION")
    endif()
    install(FILES ${I_FILES} DESTINATION ${I_DESTINATION}
            PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ COMPONENT ${I_COMPONENT})
  endif()

  if(I_ROOT)
    set(kind root)
    if(I_SETUID)
      set(kind setuid)
    endif()
    foreach(n IN LISTS names)
      set_property(GLOBAL APPEND PROPERTY DCEHOST_ROOT_FILES "${n} ${kind}")
    endforeach()
    set(mode_text "")
    if(I_SETUID)
      set(mode_text " with mode 4755")
    endif()
    foreach(n IN LISTS names)
      # an absolute destination is a system place; a relative one is under the prefix
      install(CODE "
        set(_f \"${n}\")
        if(NOT IS_ABSOLUTE \"\${_f}\")
          set(_f \"\${CMAKE_INSTALL_PREFIX}/\${_f}\")
        endif()
        set(_f \"\$ENV{DESTDIR}\${_f}\")
        execute_process(COMMAND id -u OUTPUT_VARIABLE _uid OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT _uid STREQUAL \"0\")
          message(WARNING \"\${_f} must be owned by root${mode_text}; installed by user \${_uid}, so it is not: install it as root\")
          file(CHMOD \"\${_f}\" PERMISSIONS ${exec_perms})
        endif()" COMPONENT ${I_COMPONENT})
    endforeach()
  endif()
endfunction()

# The list of files an install must leave root-owned (setuid: also mode 4755), one
# "path root|setuid" line each, for the install test: written once every part has been read.
function(_dcehost_write_root_files)
  get_property(files GLOBAL PROPERTY DCEHOST_ROOT_FILES)
  list(JOIN files "\n" content)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/install-root-files.txt CONTENT "${content}\n")
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _dcehost_write_root_files)
