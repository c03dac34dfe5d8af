# tessaly_core: the DSP and neural code. It must not see JUCE: a stray JUCE include there fails to
# compile, so these classes stay testable without a GUI or the plug-in client.
#
# Every .cpp below source/dsp, source/neural and source/raster belongs here; the inference thread
# (a juce::Thread) lives in the plug-in shell.
file(GLOB TESSALY_CORE_SOURCES CONFIGURE_DEPENDS
  "${PROJECT_SOURCE_DIR}/source/dsp/*.cpp"
  "${PROJECT_SOURCE_DIR}/source/neural/*.cpp"
  "${PROJECT_SOURCE_DIR}/source/raster/*.cpp")

find_path(KISSFFT_INCLUDE_DIR kissfft.hh PATH_SUFFIXES kissfft REQUIRED)

add_library(tessaly_core STATIC ${TESSALY_CORE_SOURCES})
target_include_directories(tessaly_core PUBLIC "${PROJECT_SOURCE_DIR}/source" "${KISSFFT_INCLUDE_DIR}")
target_compile_options(tessaly_core PRIVATE -Wall -Wextra)
target_compile_features(tessaly_core PUBLIC cxx_std_17)
if(NOT TESSALY_CORE_SOURCES)
  # Keeps the target valid while the folders are still empty.
  file(WRITE "${CMAKE_BINARY_DIR}/core_placeholder.cpp" "namespace tessaly_core_placeholder {}\n")
  target_sources(tessaly_core PRIVATE "${CMAKE_BINARY_DIR}/core_placeholder.cpp")
endif()
