# One static library holds the JUCE modules, so that the application, the
# audio libraries and their tests share a single compiled copy.
find_package(PkgConfig REQUIRED)
# Debian strips JUCE's bundled codecs and image libraries; use the system ones.
pkg_check_modules(VELMORA_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisfile vorbisenc ogg libpng libjpeg zlib)

add_library(velmora_juce STATIC)
target_link_libraries(velmora_juce
  PRIVATE
    juce::juce_core juce::juce_events juce::juce_data_structures
    juce::juce_graphics juce::juce_gui_basics juce::juce_gui_extra
    juce::juce_audio_basics juce::juce_audio_devices juce::juce_audio_formats
    juce::juce_audio_processors juce::juce_audio_utils juce::juce_cryptography
  PUBLIC
    juce::juce_recommended_config_flags juce::juce_recommended_warning_flags
    PkgConfig::VELMORA_CODECS)
target_compile_definitions(velmora_juce PUBLIC
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_WEB_BROWSER=0
  JUCE_USE_CURL=0
  JUCE_MODAL_LOOPS_PERMITTED=1
  JUCE_ALSA=0
  JUCE_JACK=0
  JUCE_USE_MP3AUDIOFORMAT=1
  JUCE_USE_FLAC=1
  JUCE_USE_OGGVORBIS=1
  JUCE_INCLUDE_FLAC_CODE=0
  JUCE_INCLUDE_OGGVORBIS_CODE=0
  JUCE_INCLUDE_PNGLIB_CODE=0
  JUCE_INCLUDE_JPEGLIB_CODE=0
  JUCE_INCLUDE_ZLIB_CODE=0
  JUCE_PLUGINHOST_VST3=0
  JUCE_PLUGINHOST_AU=0
  JUCE_PLUGINHOST_LADSPA=0
  JUCE_PLUGINHOST_LV2=0
  JUCE_STRICT_REFCOUNTEDPOINTER=1
  JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1)
# Consumers see the module headers and the same configuration.
target_include_directories(velmora_juce INTERFACE
  $<TARGET_PROPERTY:velmora_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(velmora_juce INTERFACE
  $<TARGET_PROPERTY:velmora_juce,COMPILE_DEFINITIONS>)
set_target_properties(velmora_juce PROPERTIES POSITION_INDEPENDENT_CODE ON)
