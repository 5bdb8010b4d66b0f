# Runs scdoc on IN and writes OUT whole, or leaves it as it was: a page that scdoc rejects
# halfway must not be taken as built by the next make.
execute_process(COMMAND ${SCDOC} INPUT_FILE ${IN} OUTPUT_FILE ${OUT}.tmp ERROR_VARIABLE error
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${OUT}.tmp)
  message(FATAL_ERROR "scdoc rejected ${IN}: ${error}")
endif()
file(RENAME ${OUT}.tmp ${OUT})
