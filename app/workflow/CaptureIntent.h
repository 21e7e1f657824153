#pragma once

#include <string>

namespace velmora::app
{

// What the user confirmed for the next capture.
struct CaptureIntent
{
    std::string headphone;
    std::string condition;
    std::string series;
};

} // namespace velmora::app
