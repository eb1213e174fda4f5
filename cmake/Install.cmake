# What an installed station is: the programs in bin, the station's own shared libraries in a
# private folder lib/qm7140. The programs find them by an absolute run path: a program given a
# file capability (cap_sys_rawio) runs in the loader's secure mode, which ignores $ORIGIN and
# LD_LIBRARY_PATH. The package (debian/) adds the udev rule, the desktop entry, the manual pages
# and the sample settings.
include(GNUInstallDirs)
set(QM_PRIVATE_LIBDIR lib/qm7140)

set(qm_programs qm7140 qm7140-console qm7140-line kestrel-sim)
set(qm_libraries platform kestrel fatforge)
foreach(target IN LISTS qm_programs qm_libraries)
  if(TARGET ${target})
    set_target_properties(${target} PROPERTIES
      INSTALL_RPATH "${CMAKE_INSTALL_PREFIX}/${QM_PRIVATE_LIBDIR}")
  endif()
endforeach()
foreach(target IN LISTS qm_programs)
  if(TARGET ${target})
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
foreach(target IN LISTS qm_libraries)
  if(TARGET ${target})
    install(TARGETS ${target} LIBRARY DESTINATION ${QM_PRIVATE_LIBDIR})
  endif()
endforeach()
