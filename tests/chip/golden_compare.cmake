# Renders one register log with veltoplay and holds it against the reference.
execute_process(COMMAND ${VELTOPLAY} ${LOG} ${RENDER} RESULT_VARIABLE render_status)
if(NOT render_status EQUAL 0)
  message(FATAL_ERROR "veltoplay failed on ${LOG}: ${render_status}")
endif()
execute_process(COMMAND ${PYTHON} ${WAVCOMPARE} --no-f0
                        --min-identical ${MIN_IDENTICAL} --min-corr ${MIN_CORR} --max-env-db ${MAX_ENV_DB}
                        ${REFERENCE} ${RENDER}
                RESULT_VARIABLE compare_status)
if(NOT compare_status EQUAL 0)
  message(FATAL_ERROR "${RENDER} falls short of ${REFERENCE}")
endif()
