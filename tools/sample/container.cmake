# One step of the sample release, run by the build with cmake -P:
#   -DTOOL=tlrelease -DIMAGE=TL-1062V.bin -DBUDGET=46000 -DMEMBERS=DIR -DEXE=TL-1062V.EXE
#       the container, checked;
#   -DTOOL=tlrelease -DEXE=TL-1062V.EXE -DZIP=TL-1062V.ZIP
#       the release ZIP of that container, verified.
# An image larger than the container's program image gets no container: one line
# says so, an older container and ZIP are removed, and the build goes on, so that
# every test runs and system.image_size fails with the figures.
cmake_minimum_required(VERSION 3.20)

if(DEFINED ZIP)
  if(NOT EXISTS "${EXE}")
    file(REMOVE "${ZIP}")
    return()
  endif()
  execute_process(COMMAND "${TOOL}" zip --exe "${EXE}" -o "${ZIP}" COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND "${TOOL}" verify-zip "${ZIP}" COMMAND_ERROR_IS_FATAL ANY)
  return()
endif()

file(SIZE "${IMAGE}" size)
if(size GREATER BUDGET)
  math(EXPR over "${size} - ${BUDGET}")
  get_filename_component(name "${IMAGE}" NAME)
  message("${name} is ${size} bytes, ${over} over the ${BUDGET}-byte program image: "
          "no sample release (the test system.image_size fails)")
  file(REMOVE "${EXE}")
  return()
endif()
execute_process(COMMAND "${TOOL}" build --image "${IMAGE}" --members "${MEMBERS}" -o "${EXE}"
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${TOOL}" check "${EXE}" COMMAND_ERROR_IS_FATAL ANY)
