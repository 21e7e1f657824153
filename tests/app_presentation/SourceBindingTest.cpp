/*
 * Checks that a SourceBinding keeps its own copies of the data behind the graphs, tells whether a
 * bind changed anything, and builds frames from those copies. Inputs owns a filled set of sources.
 * The tests bind it, edit some of it and bind again under the same generation number to see
 * whether the edit counts. A new generation number counts as a change by itself, so it is held
 * steady wherever the data is what is being tested. Each test makes its own Inputs and bindings,
 * so nothing carries over between them.
 */
#include "app/presentation/SourceBinding.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace gi = velmora::app::graphinteraction;
namespace core = velmora::core;
using velmora::app::presentationpreview::StereoResponse;

namespace {

// The sources are held by value and handed to bind as pointers, so an Inputs must outlive the bind
// calls made with it. Tests edit the fields directly between binds.
struct Inputs {
    core::MeasurementSession session;
    core::TargetDefinition target;
    core::TargetDefinition previewTarget;
    core::ContinuousCorrection correction;
    core::PeqFitResult fit;
    StereoResponse preview;

    Inputs()
    {
        const std::vector<double> f = {20, 200, 2000, 20000};
        for (auto* ear : {&session.left, &session.right}) {
            ear->response.frequency_hz = f;
            ear->response.magnitude_db = {70, 71, 72, 69};
            ear->response.complex_response.assign(4, {1.0, 0.5});
            // The recordings and impulse responses are filled so that finding them empty in the
            // binding's copy proves they were left out. The same goes for the label, the
            // excitation and the input device.
            ear->raw_recording.assign(48000, 0.1f);
            ear->linear_ir.assign(16384, 0.01);
            ear->complete_deconvolution.assign(16384, 0.02);
            ear->label = "ear";
        }
        session.excitation.assign(48000, 0.2f);
        session.input_device = "Mic";
        session.normalization.valid = true;
        // Non-zero, so that a frame which ignored the offset would show the wrong level: 3 dB on
        // the target becomes 3 - (-70) = 73.
        session.normalization.common_offset_db = -70;
        session.normalization.left_magnitude_db = {1, 2};
        target.hz = f;
        target.db = {3, 1, 0, -5};
        previewTarget = target;
        for (auto* curve : {&correction.left, &correction.right}) {
            curve->frequency_hz = f;
            curve->desired_correction_db = {1, 0, -1, 2};
            curve->measured_relative_db = {0, 1, 0, -1};
            curve->target_db = {9, 9, 9, 9};
        }
        // Only the left ear gets an analysis. That lets one case drop an existing envelope on the
        // left and another add one on the right.
        correction.left.rolling_disc_analysis.emplace();
        correction.left.rolling_disc_analysis->envelope_db = {0, 0, 1, 1};
        fit.left.frequency_hz = f;
        fit.left.fitted_db = {0.5, 0, -0.5, 1};
        fit.right = fit.left;
        fit.common_preamp_db = -3;
        preview.frequencies = f;
        preview.leftDb = {1, 2, 3, 4};
        preview.rightDb = {4, 3, 2, 1};
        preview.sourceLabel = "Preview";
    }

    // Passes all six sources and returns what bind returns: true when it saw a change. Tests that
    // need a null source call bind themselves.
    bool bindInto(gi::SourceBinding& binding, std::uint64_t generation)
    {
        return binding.bind(&session, &target, &correction, &fit, &preview, &previewTarget, generation);
    }
};

}  // namespace

TEST(SourceBinding, ReportsAChangeOnlyForNewGenerationsOrPlottedData)
{
    Inputs in;
    gi::SourceBinding binding;
    // A fresh binding holds no data, so binding nothing under generation 0 is no change. The next
    // call keeps generation 0, so its change comes from the data alone.
    EXPECT_FALSE(binding.bind(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_TRUE(in.bindInto(binding, 0));
    EXPECT_FALSE(in.bindInto(binding, 0));
    // The data is the same as before; the new generation number alone makes this a change.
    EXPECT_TRUE(in.bindInto(binding, 1));
    EXPECT_FALSE(in.bindInto(binding, 1));
    // Taking a source away counts as a change and clears the stored copy. Giving it back, two
    // lines on, counts again.
    EXPECT_TRUE(binding.bind(&in.session, nullptr, &in.correction, &in.fit, &in.preview, &in.previewTarget, 1));
    EXPECT_EQ(binding.target, std::nullopt);
    EXPECT_TRUE(in.bindInto(binding, 1));

    // Data no view plots does not count.
    in.target.name = "Renamed";
    // These edits pile up before a single bind, so if any one of them counted, the check at the
    // end would fail.
    in.session.input_device = "Other mic";
    in.session.left.raw_recording.assign(10, 0.9f);
    in.session.normalization.left_magnitude_db = {7};
    in.correction.left.target_db = {1};
    in.fit.left.filters.push_back({core::FilterType::Peaking, 1000, 3, 1});
    in.preview.sourceLabel = "Renamed";
    EXPECT_FALSE(in.bindInto(binding, 1));
}

TEST(SourceBinding, EveryPlottedValueCountsAsAChange)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* what;
        // Applies one edit to a bound Inputs. A new source field that graphs draw needs its own
        // entry in this table, since a field bind fails to compare would otherwise go unnoticed.
        std::function<void(Inputs&)> change;
    } changes[] = {
        {"left magnitude", [](Inputs& i) { i.session.left.response.magnitude_db[1] = 71.5; }},
        {"right frequencies", [](Inputs& i) { i.session.right.response.frequency_hz.push_back(21000); }},
        {"common offset", [](Inputs& i) { i.session.normalization.common_offset_db = -69; }},
        {"reference validity", [](Inputs& i) { i.session.normalization.valid = false; }},
        {"target levels", [](Inputs& i) { i.target.db[0] = 3.1; }},
        {"preview target frequencies", [](Inputs& i) { i.previewTarget.hz[3] = 19000; }},
        {"envelope dropped", [](Inputs& i) { i.correction.left.rolling_disc_analysis.reset(); }},
        {"envelope added", [](Inputs& i) { i.correction.right.rolling_disc_analysis.emplace(); }},
        {"envelope levels", [](Inputs& i) { i.correction.left.rolling_disc_analysis->envelope_db[0] = 1; }},
        {"desired correction", [](Inputs& i) { i.correction.right.desired_correction_db[2] = -2; }},
        {"measured relative", [](Inputs& i) { i.correction.left.measured_relative_db.pop_back(); }},
        {"correction frequencies", [](Inputs& i) { i.correction.right.frequency_hz[0] = 21; }},
        {"common preamp", [](Inputs& i) { i.fit.common_preamp_db = -2; }},
        {"fitted levels", [](Inputs& i) { i.fit.right.fitted_db[1] = 0.25; }},
        {"fit frequencies", [](Inputs& i) { i.fit.left.frequency_hz[1] = 210; }},
        {"preview levels", [](Inputs& i) { i.preview.rightDb[0] = 4.5; }},
        {"preview frequencies", [](Inputs& i) { i.preview.frequencies[0] = 21; }},
    };
    for (const auto& c : changes) {
        // New objects for each case, so that an earlier edit cannot hide or cause the change being
        // looked for.
        Inputs in;
        gi::SourceBinding binding;
        ASSERT_TRUE(in.bindInto(binding, 3));
        c.change(in);
        EXPECT_TRUE(in.bindInto(binding, 3)) << c.what;
        // The second bind must be quiet. It shows that the first one stored the edited value
        // instead of only noticing it; otherwise the same edit would be reported on each bind.
        EXPECT_FALSE(in.bindInto(binding, 3)) << c.what;
    }

    // A NaN never equals itself, so such data always counts as changed.
    Inputs in;
    in.target.db[2] = nan;
    gi::SourceBinding binding;
    ASSERT_TRUE(in.bindInto(binding, 3));
    // Nothing was touched and the generation is the same, so the NaN alone is what makes this bind
    // report a change.
    EXPECT_TRUE(in.bindInto(binding, 3));
}

TEST(SourceBinding, CopiesOnlyWhatIsPlottedAndNothingWhenUnchanged)
{
    Inputs in;
    gi::SourceBinding binding;
    ASSERT_TRUE(in.bindInto(binding, 5));

    // Dereferencing relies on the bind above having stored a session, which is why that bind is
    // asserted.
    const auto& copy = *binding.session;
    EXPECT_EQ(copy.left.response.frequency_hz, in.session.left.response.frequency_hz);
    EXPECT_EQ(copy.right.response.magnitude_db, in.session.right.response.magnitude_db);
    EXPECT_EQ(copy.left.response.complex_response, in.session.left.response.complex_response);
    EXPECT_EQ(copy.normalization.common_offset_db, -70);
    // This list is copied although edits to it alone do not count as a change, as the first test
    // shows.
    EXPECT_EQ(copy.normalization.left_magnitude_db, in.session.normalization.left_magnitude_db);
    EXPECT_TRUE(copy.left.raw_recording.empty());
    EXPECT_TRUE(copy.right.linear_ir.empty());
    EXPECT_TRUE(copy.right.complete_deconvolution.empty());
    EXPECT_TRUE(copy.excitation.empty());
    EXPECT_TRUE(copy.input_device.empty());
    EXPECT_TRUE(copy.left.label.empty());
    EXPECT_EQ(binding.preview->sourceLabel, "Preview");
    EXPECT_EQ(binding.correction->left.target_db, in.correction.left.target_db);  // full copies otherwise

    // An unchanged bind leaves every stored list where it was.
    const double* magnitudes = binding.session->left.response.magnitude_db.data();
    const double* envelope = binding.correction->left.rolling_disc_analysis->envelope_db.data();
    const double* previewLevels = binding.preview->leftDb.data();
    EXPECT_FALSE(in.bindInto(binding, 5));
    EXPECT_EQ(binding.session->left.response.magnitude_db.data(), magnitudes);
    EXPECT_EQ(binding.correction->left.rolling_disc_analysis->envelope_db.data(), envelope);
    EXPECT_EQ(binding.preview->leftDb.data(), previewLevels);

    EXPECT_TRUE(in.bindInto(binding, 6));
    // A new generation must build the copy afresh. Assigning into the existing vector could keep
    // its storage, and so the same address, and would fail here.
    EXPECT_NE(binding.session->left.response.magnitude_db.data(), magnitudes);
}

TEST(SourceBinding, FramesAreBuiltFromTheCopies)
{
    Inputs in;
    gi::SourceBinding binding;
    in.bindInto(binding, 1);
    for (int mode = 0; mode <= 6; ++mode) {
        // Built straight from the caller's data, which still equals what was bound. The binding
        // has to give an equal frame in each mode from 0 to 6 without being handed the sources
        // again.
        const auto expected =
            gi::displayFrame(&in.session, &in.target, &in.correction, &in.fit, &in.preview, &in.previewTarget, mode,
                             true, true, nullptr, 12);
        EXPECT_EQ(binding.frame(mode, true, true, nullptr, 12), expected) << mode;
    }
    // Later changes to the caller's data do not reach the frame until bound.
    in.target.db[0] = 40;
    const auto frame = binding.frame(0, false, false, nullptr, 12);
    // The last series in mode 0 starts at the target level as it was when bound: 3 + 70 = 73. Had
    // the edit reached the frame, it would be 40 + 70 = 110.
    EXPECT_EQ(frame.series.back().points[0].second, 3 - in.session.normalization.common_offset_db);

    // A binding that was never bound gives a frame with no series instead of failing.
    gi::SourceBinding empty;
    EXPECT_TRUE(empty.frame(0, false, false, nullptr, 12).series.empty());
}
