#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::core {

enum class FilterType : std::int32_t {
    Peaking = 0,    // "peaking"
    LowShelf = 1,   // "low_shelf"
    HighShelf = 2,  // "high_shelf"
};

// "peaking", "low_shelf", "high_shelf"; any other value gives "unknown".
std::string toString(FilterType value);

// One biquad filter; always built with all four members. For shelves `q` is
// the shelf slope S.
struct PeqFilter {
    FilterType type;
    double frequency_hz;
    double gain_db;
    double q;
};

// What the playback EQ can realise. The defaults are the generic profile; the
// adaptive one differs only in id "tavuno-adaptive-32-v1" and 32 filters.
struct DspCapabilityProfile {
    std::string id = "generic-10-band-peq-v1";
    std::string name = "Generic constrained 10-filter PEQ";
    std::int32_t maximum_filters = 10;
    std::vector<FilterType> supported_types{FilterType::Peaking, FilterType::LowShelf,
                                            FilterType::HighShelf};
    double minimum_frequency_hz = 20.0;
    double maximum_frequency_hz = 20000.0;
    double minimum_gain_db = -10.0;
    double maximum_gain_db = 10.0;
    double minimum_q = 0.35;
    double maximum_q = 6.0;
    bool supports_preamp = true;
};

// The fit of one ear; the four point lists share the length of frequency_hz.
struct PeqFitChannel {
    std::vector<PeqFilter> filters;
    std::vector<double> frequency_hz;
    std::vector<double> desired_db;
    std::vector<double> fitted_db;
    std::vector<double> residual_db;
    double rms_error_db = 0.0;
    double maximum_absolute_error_db = 0.0;
    double recommended_preamp_db = 0.0;
};

// The stereo fit. `version` also names the stage: "constrained-peq-fit-v1" as
// fitted, "tavuno-quick-v1", "tavuno-optimising-v1" or "tavuno-ready-v2".
struct PeqFitResult {
    std::string version = "constrained-peq-fit-v1";
    DspCapabilityProfile capability_profile;
    PeqFitChannel left;
    PeqFitChannel right;
    double common_preamp_db = 0.0;
    double headroom_db = 0.0;
    std::vector<double> predicted_left_db;
    std::vector<double> predicted_right_db;
};

}  // namespace velmora::core
