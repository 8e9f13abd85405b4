# cmake -DSOURCE=<file> -DDESTINATION=<folder> -P CopyIfPresent.cmake
# Copies the file into the folder when it exists and differs; does nothing when it is absent.
if(EXISTS "${SOURCE}")
  file(MAKE_DIRECTORY "${DESTINATION}")
  file(COPY "${SOURCE}" DESTINATION "${DESTINATION}")
endif()
