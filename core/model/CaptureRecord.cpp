/*
 * Names a take's side by one comparison, without rejecting unknown values.
 */
#include "core/model/CaptureRecord.h"

namespace velmora::core {

std::string toString(CaptureSide value) {
    return value == CaptureSide::Left ? "left" : "right";
}

}  // namespace velmora::core
