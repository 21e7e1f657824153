#pragma once

#include <string>

namespace velmora::app
{

// The user's intent for the next capture, confirmed before it starts.
struct CaptureIntent
{
    std::string headphone;      // "Headphones" of the recording details
    std::string condition;      // "Setup / condition" of the recording details
    std::string seriesId;       // the capture series the intent belongs to
    std::string placementToken; // made at confirmation; suffix of a repeat's reseat id
    std::string requestId;      // made at confirmation
    std::string requestedUtc;   // time of the confirmation
};

} // namespace velmora::app
