# ONNX Runtime as laid out by scripts/bootstrap.sh: headers and libonnxruntime.so.1.
# Defines onnxruntime::onnxruntime.
find_path(OnnxRuntime_INCLUDE_DIR onnxruntime_cxx_api.h
  PATHS ${VEXDIG_THIRD_PARTY}/onnxruntime/include NO_DEFAULT_PATH)
find_library(OnnxRuntime_LIBRARY NAMES onnxruntime
  PATHS ${VEXDIG_THIRD_PARTY}/onnxruntime/lib NO_DEFAULT_PATH)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(OnnxRuntime
  REQUIRED_VARS OnnxRuntime_LIBRARY OnnxRuntime_INCLUDE_DIR
  REASON_FAILURE_MESSAGE "run scripts/bootstrap.sh first")
if(OnnxRuntime_FOUND AND NOT TARGET onnxruntime::onnxruntime)
  add_library(onnxruntime::onnxruntime SHARED IMPORTED)
  get_filename_component(_ort_dir ${OnnxRuntime_LIBRARY} DIRECTORY)
  set_target_properties(onnxruntime::onnxruntime PROPERTIES
    IMPORTED_LOCATION ${_ort_dir}/libonnxruntime.so.1
    IMPORTED_SONAME libonnxruntime.so.1
    INTERFACE_INCLUDE_DIRECTORIES ${OnnxRuntime_INCLUDE_DIR})
  # The library lives outside the system paths; CMake gives every program linking this
  # imported target its folder as build rpath, so no LD_LIBRARY_PATH is needed.
  set(CMAKE_INSTALL_RPATH ${CMAKE_INSTALL_RPATH} ${_ort_dir})
endif()
