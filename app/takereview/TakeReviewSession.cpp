// Filling the Measurements page with the takes of the session the main window
// works on: a stored record, a resolution and, for every usable take, an
// averaging source, without reading any file.
#include "app/takereview/TakeReview.h"

#include "app/takereview/TakeReviewSupport.h"
#include "core/calibration/MicrophoneCalibration.h"
#include "core/dsp/CanonicalGrid.h"
#include "core/dsp/CaptureDiagnostics.h"
#include "core/evidence/CaptureAggregation.h"
#include "core/evidence/CaptureProvenanceChecks.h"
#include "core/model/CaptureUsability.h"
#include "core/evidence/Sha256.h"
#include "core/profile/ProfilePersistence.h"

#include <cmath>
#include <stdexcept>

namespace velmora::app
{

using takereviewsupport::text;

namespace
{

const std::vector<double>& canonicalGrid()
{
    static const auto grid = core::makeCanonicalLogFrequencyGrid(core::kCanonicalGridPoints,
                                                                  core::kCanonicalGridLowHz,
                                                                  core::kCanonicalGridHighHz);
    return grid;
}

// The record of a take: its stored one, else one made from its start snapshot,
// else a bare one from its own fields.
core::CaptureRecord chooseRecord(const core::CaptureEvidence& e)
{
    core::CaptureRecord record;
    if (e.stored)
    {
        record = *e.stored;
    }
    else if (e.provenance)
    {
        record = core::captureRecordFromSnapshot(*e.provenance, e.measurement);
    }
    else
    {
        record.capture_id = e.id;
        record.side = e.side == core::ChannelSide::Left ? core::CaptureSide::Left : core::CaptureSide::Right;
        record.qc = e.measurement.qc;
        record.accepted = core::isUsableMeasurement(e.measurement);
    }
    record.attempt_index = e.attempt;
    record.repetition_index = e.repeat;
    return record;
}

// The record's stand-in when no record could be made: the take stays listed.
core::CaptureRecord bareRecord(const core::CaptureEvidence& e)
{
    core::CaptureRecord record;
    record.capture_id = e.id;
    record.side = e.side == core::ChannelSide::Left ? core::CaptureSide::Left : core::CaptureSide::Right;
    record.qc = e.measurement.qc;
    record.attempt_index = e.attempt;
    record.repetition_index = e.repeat;
    return record;
}

// Judges one take on its calibrated response and, when usable, adds its
// averaging source. A failure becomes the resolution's message, and the take is
// then never eligible: an eligible take must have a source to average.
core::CaptureResolution resolve(const core::CaptureEvidence& e, const core::CaptureRecord& record,
                                core::LoadedAggregateInputs& inputs)
{
    core::CaptureResolution resolution;
    resolution.response = e.measurement.response;
    try
    {
        if (!e.loadError.empty())
            throw std::runtime_error(e.loadError);
        // A take that is not usable (failed, or silent) offers nothing to average,
        // as the sealed project's qualification says of the same record.
        if (!record.accepted || core::captureFailed(record.qc))
        {
            const auto status = core::userFacingQcStatus(e.measurement, "");
            throw std::runtime_error(status.code != 0 ? status.text : "capture-qc-failed");
        }
        resolution.calibratedResponse = resolution.response;
        const auto& provenance = e.provenance ? e.provenance : record.provenance;
        if (provenance && provenance->calibration.calibrated)
            resolution.calibratedResponse =
                core::MicrophoneCalibration::parse(provenance->calibration.text, provenance->calibration.sourceName)
                    .apply(resolution.response);
        const auto& grid = canonicalGrid();
        const auto& calibrated = resolution.calibratedResponse;
        if (!core::isCanonicalLogFrequencyGrid(calibrated.frequency_hz) || calibrated.magnitude_db.size() != grid.size())
            throw std::runtime_error("Measurement response has missing or invalid frequency data");
        for (const double db : calibrated.magnitude_db)
            if (!std::isfinite(db))
                throw std::runtime_error("Measurement response contains nonfinite values");
        resolution.responseRead = true;
        resolution.qualified = true;
        resolution.status = "Loaded measurement";

        core::AggregateSource source;
        source.capture = record;
        if (record.provenance)
            source.capture_record_sha256 = core::sha256(core::ProfilePersistence::captureEvidenceJson(record));
        source.calibrated_curve_sha256 = core::CaptureAggregation::magnitudeHash(grid, calibrated.magnitude_db);
        source.calibrated_db = calibrated.magnitude_db;
        inputs.sources.push_back(std::move(source));
    }
    catch (const std::exception& failure)
    {
        resolution.qualified = false;
        resolution.status = failure.what();
    }
    return resolution;
}

} // namespace

void TakeReview::displaySession(const core::CalibrationSession& session)
{
    const auto keptSelection = captureView().selectedTakeId;
    cancelPreview(false, false);
    loaded_ = false;
    sealedInventory_.reset();
    takes_.clear();
    resolutions_.clear();
    responses_.clear();
    levelDetails_.clear();
    takeCombo_.clear(juce::dontSendNotification);

    auto inputs = std::make_shared<core::LoadedAggregateInputs>();
    if (session.priorProfile)
    {
        inputs->sourceProfileId = session.priorProfile->profile_id;
        inputs->runs = session.priorProfile->runs;
    }
    takes_.reserve(session.captures.size());
    resolutions_.reserve(session.captures.size());
    int selectId = 0;
    for (const auto& e : session.captures)
    {
        // Nothing here may stop the display: whatever fails becomes this take's
        // message, and the take stays listed without being eligible.
        std::string failure;
        core::CaptureRecord record;
        try
        {
            record = chooseRecord(e);
        }
        catch (const std::exception& error)
        {
            record = bareRecord(e);
            failure = error.what();
        }
        responses_[record.capture_id] = e.measurement.response;
        try
        {
            levelDetails_[record.capture_id] =
                core::recordingLevelDetails(e.measurement, e.provenance ? e.provenance->sweep : session.measurement.sweep);
        }
        catch (const std::exception& error)
        {
            if (failure.empty())
                failure = error.what();
        }
        auto resolution = failure.empty() ? resolve(e, record, *inputs) : core::CaptureResolution {};
        if (!failure.empty())
        {
            resolution.response = e.measurement.response;
            resolution.status = failure;
        }
        takes_.push_back(std::move(record));
        resolutions_.push_back(std::move(resolution));
        const int itemId = static_cast<int>(takes_.size());
        takeCombo_.addItem(text(takes_.back().capture_id), itemId);
        if (!keptSelection.empty() && takes_.back().capture_id == keptSelection)
            selectId = itemId;
    }
    takeCombo_.setSelectedId(selectId, juce::dontSendNotification);
    graphCombo_.setSelectedId(takereview::takesAndAverageView, juce::dontSendNotification);
    loadedInputs_ = std::move(inputs);
    loaded_ = true;
    preparing_ = false;
    statusText_ = "Measurements loaded. Choose the takes to use.";
    refresh();
    showGraph();
}

} // namespace velmora::app
