#include "app/window/VelmoraApplication.h"

START_JUCE_APPLICATION(velmora::app::VelmoraApplication)
