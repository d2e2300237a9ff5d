# ONNX Runtime as laid out by scripts/bootstrap.sh: headers and libonnxruntime.so.1.
# Defines onnxruntime::onnxruntime; programs linking it find the library by rpath.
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
  # The library lives outside the system paths: built programs carry its folder as rpath.
  set(CMAKE_BUILD_RPATH ${CMAKE_BUILD_RPATH} ${_ort_dir} PARENT_SCOPE)
  set(CMAKE_INSTALL_RPATH ${CMAKE_INSTALL_RPATH} ${_ort_dir} PARENT_SCOPE)
endif()
