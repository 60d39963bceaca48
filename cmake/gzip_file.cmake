# Compresses one file for a package: cmake -DINPUT=<file> -DOUTPUT=<file.gz> -DGZIP=<gzip> -P gzip_file.cmake
# gzip -n stores neither the name nor the time, so the output depends on the bytes alone.
execute_process(COMMAND "${GZIP}" -9 -n -c INPUT_FILE "${INPUT}" OUTPUT_FILE "${OUTPUT}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "gzip ${INPUT} failed: ${status}")
endif()
