cmake_minimum_required(VERSION 3.25)
# Fails if the compiled kernels use any SSE/AVX register, that is any packed instruction.
foreach(kernel row_sums col_sums opt_col_sums)
  execute_process(COMMAND "${OBJDUMP}" -d --no-show-raw-insn "--disassemble=${kernel}(matrix_t, vector_t)"
                          -C "${LIBRARY}"
                  OUTPUT_VARIABLE asm RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${LIBRARY}")
  endif()
  string(FIND "${asm}" "<${kernel}(matrix_t, vector_t)>:" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${kernel} not found in ${LIBRARY}")
  endif()
  if(asm MATCHES "[xyz]mm[0-9]")
    message(FATAL_ERROR "${kernel} uses vector registers:\n${asm}")
  endif()
endforeach()
message(STATUS "row_sums, col_sums and opt_col_sums are scalar code")
