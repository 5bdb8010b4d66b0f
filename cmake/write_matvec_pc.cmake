# Writes matvec.pc at install time: it names the prefix the files go under, which
# `cmake --install --prefix` may choose long after configuring. Directories given as relative
# (the usual lib, include) are written under ${prefix}, so pkg-config's --define-variable works.
get_filename_component(MATVEC_PC_PREFIX "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${MATVEC_${kind}}")
    set(MATVEC_PC_${kind} "${MATVEC_${kind}}")
  else()
    set(MATVEC_PC_${kind} "\${prefix}/${MATVEC_${kind}}")
  endif()
endforeach()
configure_file("${MATVEC_PC_IN}" "${MATVEC_PC_OUT}" @ONLY)
