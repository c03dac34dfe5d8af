# The plug-in. juce_add_plugin makes "Tessaly" a static library holding JUCE's modules, the processor,
# the editor and the inference thread: JUCE is compiled once, there. The format targets (VST3, LV2,
# Standalone; AU on macOS), the renderer, the host tool, the tests and the benchmarks all link it.
find_package(JUCE CONFIG REQUIRED)

set(TESSALY_FORMATS VST3 LV2 Standalone)
if(APPLE)
  list(APPEND TESSALY_FORMATS AU)
endif()

set(TESSALY_LV2_URI "https://tessaly.invalid/plugins/tessaly")

juce_add_plugin(Tessaly
  PRODUCT_NAME "Tessaly"
  COMPANY_NAME "Tessaly"
  COMPANY_WEBSITE "https://tessaly.invalid"
  COMPANY_EMAIL "support@tessaly.invalid"
  BUNDLE_ID "invalid.tessaly.plugin"
  VERSION ${PROJECT_VERSION}
  PLUGIN_MANUFACTURER_CODE Tsly
  PLUGIN_CODE Tsl1
  IS_SYNTH FALSE
  NEEDS_MIDI_INPUT FALSE
  NEEDS_MIDI_OUTPUT FALSE
  IS_MIDI_EFFECT FALSE
  EDITOR_WANTS_KEYBOARD_FOCUS TRUE
  VST3_CATEGORIES Fx Restoration
  AU_MAIN_TYPE kAudioUnitType_Effect
  LV2URI "${TESSALY_LV2_URI}"
  COPY_PLUGIN_AFTER_BUILD FALSE
  FORMATS ${TESSALY_FORMATS})

file(GLOB TESSALY_PLUGIN_SOURCES CONFIGURE_DEPENDS
  "${PROJECT_SOURCE_DIR}/source/plugin/*.cpp"
  "${PROJECT_SOURCE_DIR}/source/services/*.cpp"
  "${PROJECT_SOURCE_DIR}/source/ui/*.cpp")
target_sources(Tessaly PRIVATE ${TESSALY_PLUGIN_SOURCES})

# Embedded resources: weights blob, manual page and picture, notices, fonts.
file(GLOB TESSALY_RESOURCE_FILES CONFIGURE_DEPENDS
  "${PROJECT_SOURCE_DIR}/resources/*.tsnw"
  "${PROJECT_SOURCE_DIR}/resources/*.html"
  "${PROJECT_SOURCE_DIR}/resources/*.png"
  "${PROJECT_SOURCE_DIR}/resources/*.txt"
  "${PROJECT_SOURCE_DIR}/resources/fonts/*.ttf")
list(SORT TESSALY_RESOURCE_FILES)
juce_add_binary_data(TessalyResources HEADER_NAME TessalyResources.h NAMESPACE TessalyResources
  SOURCES ${TESSALY_RESOURCE_FILES})
# JUCE 7.0.5 regenerates the binary data only when the list of files changes, not their contents, so a
# newly exported weights blob (or an edited manual) would silently keep the old bytes in the build.
add_custom_command(
  OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_TessalyResources/JuceLibraryCode/BinaryData1.cpp"
  APPEND DEPENDS ${TESSALY_RESOURCE_FILES})

set(TESSALY_ENABLE_LOGGING_VALUE 0)
if(TESSALY_ENABLE_LOGGING)
  set(TESSALY_ENABLE_LOGGING_VALUE 1)
endif()

target_compile_definitions(Tessaly
  PUBLIC
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
    JucePlugin_LV2URI="${TESSALY_LV2_URI}"
    TESSALY_VERSION_STRING="${PROJECT_VERSION}"
    EXPOSE_DEV_UI=0
    ENABLE_LOGGING=${TESSALY_ENABLE_LOGGING_VALUE})

target_include_directories(Tessaly PUBLIC "${PROJECT_SOURCE_DIR}/source")

target_link_libraries(Tessaly
  PRIVATE
    juce::juce_audio_utils
    juce::juce_dsp
  PUBLIC
    tessaly_core
    TessalyResources
    juce::juce_recommended_config_flags
    juce::juce_recommended_warning_flags
    juce::pkgconfig_JUCE_IMG_LINUX_DEPS)

if(APPLE)
  # The AU entry point carries the product's name.
  target_compile_definitions(Tessaly PUBLIC JucePlugin_AUExportPrefix=TessalyAU)
endif()

# What the renderer, tools, tests and benchmarks link: the plug-in library with JUCE's definitions and
# include paths re-exported (the format targets get them from JUCE itself).
add_library(tessaly_plugin INTERFACE)
target_link_libraries(tessaly_plugin INTERFACE Tessaly)
target_compile_definitions(tessaly_plugin INTERFACE $<TARGET_PROPERTY:Tessaly,COMPILE_DEFINITIONS>)
target_include_directories(tessaly_plugin INTERFACE $<TARGET_PROPERTY:Tessaly,INCLUDE_DIRECTORIES>)
