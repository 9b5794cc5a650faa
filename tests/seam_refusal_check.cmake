# A build tree with the fault seam installs and packages nothing: both
# cmake --install and cpack stop at once and say why.
#   cmake -DBUILD=<build tree> -DSCRATCH=<folder> -P tests/seam_refusal_check.cmake
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")
function(expect_refusal what)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  string(FIND "${out}${err}" "this build tree has the fault seam (KESTRUM_FAULTS=ON)" said)
  file(GLOB_RECURSE made "${SCRATCH}/prefix/*" "${SCRATCH}/packages/*.tar.gz")
  if(status EQUAL 0 OR said EQUAL -1 OR made)
    file(REMOVE_RECURSE "${SCRATCH}")
    message(FATAL_ERROR "${what} took a tree with the fault seam (status ${status}; made: ${made}):\n${out}${err}")
  endif()
endfunction()
expect_refusal("cmake --install" "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${SCRATCH}/prefix")
expect_refusal("cpack" "${CMAKE_CPACK_COMMAND}" --config "${BUILD}/CPackConfig.cmake" -G TGZ -B "${SCRATCH}/packages")
file(REMOVE_RECURSE "${SCRATCH}")
message("cmake --install and cpack refuse a tree with the fault seam")
