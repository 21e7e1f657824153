/*
 * Moves one calibration through its stages, from device setup over the two ears to a target, a
 * correction and filters, and keeps a record of completed takes. A take starts with
 * beginMeasurement, retryChannel or beginRepeat, may have a provenance snapshot bound while it
 * runs, and ends in completeWith, which judges the result and picks the next stage. The stage, the
 * two ear states in the session and the repeat fields have to agree, so the methods check first
 * and change afterwards. Later results hang on earlier ones: selecting a target drops the
 * correction and filters made before it.
 */
#include "core/profile/CalibrationWorkflow.h"

#include <stdexcept>
#include <utility>

#include "core/evidence/CaptureAggregation.h"
#include "core/evidence/CaptureFiles.h"
#include "core/evidence/CaptureProvenanceChecks.h"
#include "core/evidence/Sha256.h"

namespace velmora::core {

namespace {

// Values of an ear's state field. Any other number counts as neither accepted nor awaiting a
// retry, which is how the constructor sends an untouched session to setup.
constexpr std::int32_t stateMeasuring = 1;
constexpr std::int32_t stateNeedsRetry = 2;
constexpr std::int32_t stateAccepted = 3;

bool isLeft(ChannelSide side) noexcept { return static_cast<std::int32_t>(side) == 0; }

const char* sideWord(ChannelSide side) noexcept { return isLeft(side) ? "left" : "right"; }

int stageNumber(WorkflowStage stage) noexcept { return static_cast<int>(stage); }

bool stageIn(WorkflowStage stage, int low, int high) noexcept {
    return stageNumber(stage) >= low && stageNumber(stage) <= high;
}

// The number is the ear's attempt counter, which grows with each begun measurement. The third left
// attempt is "left-attempt-3", and an aborted attempt does not give its number back.
std::string captureIdentifier(ChannelSide side, std::uint32_t attempts) {
    return std::string(sideWord(side)) + "-attempt-" + std::to_string(attempts);
}

// An observed start gain must still be observed, with the same value presence,
// value and source, at the end of the capture.
bool observedGainHeld(const GainEvidence& start, const GainEvidence& end) noexcept {
    if (start.kind != 1) return true;
    if (end.kind != 1) return false;
    if (start.db.has_value() != end.db.has_value()) return false;
    // The comparison is exact, with no tolerance: a start of -6.0 dB and an end of -5.9 dB counts
    // as changed.
    if (start.db.has_value() && !(*start.db == *end.db)) return false;
    return start.source == end.source;
}

}  // namespace

// Derives the stage from the two ear states alone, so a session that already holds a target still
// starts no further than MeasurementComplete.
CalibrationWorkflow::CalibrationWorkflow(CalibrationSession session) : session_(std::move(session)) {
    // An ear marked for retry is promoted if its stored measurement is usable. This has to happen
    // before l and r are read, or the stage would still ask for a retry.
    if (session_.left.state == stateNeedsRetry && isUsableMeasurement(session_.measurement.left))
        session_.left.state = stateAccepted;
    if (session_.right.state == stateNeedsRetry && isUsableMeasurement(session_.measurement.right))
        session_.right.state = stateAccepted;
    const std::int32_t l = session_.left.state;
    const std::int32_t r = session_.right.state;
    // Left is settled before right. With left accepted and right awaiting a retry the stage is
    // LeftAcceptedReadyForRight; with only right accepted it is LeftNeedsRetry, even if left was
    // not measured yet.
    if (l == stateAccepted && r == stateAccepted)
        stage_ = WorkflowStage::MeasurementComplete;
    else if (l == stateAccepted)
        stage_ = WorkflowStage::LeftAcceptedReadyForRight;
    else if (r == stateAccepted || l == stateNeedsRetry)
        stage_ = WorkflowStage::LeftNeedsRetry;
    else if (r == stateNeedsRetry)
        stage_ = WorkflowStage::RightNeedsRetry;
    else
        stage_ = WorkflowStage::SetupAudioDevices;
}

ChannelCalibrationState& CalibrationWorkflow::ear(ChannelSide side) noexcept {
    return isLeft(side) ? session_.left : session_.right;
}

void CalibrationWorkflow::setReady() {
    if (stage_ != WorkflowStage::SetupAudioDevices)
        throw std::logic_error("Workflow can only become ready from setup");
    stage_ = WorkflowStage::Ready;
}

void CalibrationWorkflow::beginMeasurement(ChannelSide side) {
    const int s = stageNumber(stage_);
    // Refuses setup (0) and the measuring and checking stages (2, 3, 6, 7). From Ready either ear
    // may go first; an accepted ear can be measured again only through beginRepeat.
    if (s == 0 || s == 2 || s == 3 || s == 6 || s == 7 || ear(side).state == stateAccepted)
        throw std::logic_error("Measurement requested while busy or for an already accepted channel");
    // Clears what an earlier repeat may have left, so that completeWith does not treat this take
    // as a replacement.
    repeatInProgress_ = false;
    reseatId_.clear();
    ear(side).state = stateMeasuring;
    ++ear(side).attempts;
    stage_ = isLeft(side) ? WorkflowStage::MeasuringLeft : WorkflowStage::MeasuringRight;
}

void CalibrationWorkflow::retryChannel(ChannelSide side) {
    if (ear(side).state != stateNeedsRetry) throw std::logic_error("Channel is not awaiting retry");
    beginMeasurement(side);
}

void CalibrationWorkflow::beginRepeat(ChannelSide side, std::string reseatId, bool evidenceOnly) {
    const int s = stageNumber(stage_);
    // A replacing repeat needs stages 9 to 12, while one that only adds evidence may also run
    // between measurements. At stage 5, for example, the accepted left ear can be repeated with
    // evidenceOnly set, but not without it.
    const bool allowed = (s >= 9 && s <= 12) || (evidenceOnly && (s == 4 || s == 5 || s == 8));
    if (!allowed)
        throw std::logic_error("A repeat requires an accepted channel and an idle measurement workflow");
    if (reseatId.empty()) throw std::invalid_argument("A repeat requires a reseat identifier");
    if (ear(side).state != stateAccepted) throw std::logic_error("Only an accepted channel can be repeated");
    // Saved before the stage is overwritten, since an abort, an unusable result and an
    // evidence-only repeat all return to it.
    stageBeforeRepeat_ = stage_;
    evidenceOnlyRepeat_ = evidenceOnly;
    repeatInProgress_ = true;
    reseatId_ = std::move(reseatId);
    ear(side).state = stateMeasuring;
    ++ear(side).attempts;
    stage_ = isLeft(side) ? WorkflowStage::MeasuringLeft : WorkflowStage::MeasuringRight;
}

// Attaches a provenance snapshot to the running attempt. Nothing is stored until validation has
// passed, so after a rejected snapshot the attempt is still unbound and another can be offered.
void CalibrationWorkflow::bindCaptureStart(CaptureProvenance snapshot) {
    const bool measuringLeft = stage_ == WorkflowStage::MeasuringLeft;
    const bool measuringRight = stage_ == WorkflowStage::MeasuringRight;
    if ((!measuringLeft && !measuringRight) || boundCaptureStart_)
        throw std::logic_error("Capture start snapshot requires one active unbound acquisition");
    if ((measuringLeft && snapshot.side != "left") || (measuringRight && snapshot.side != "right"))
        throw std::invalid_argument("Capture start side mismatch");
    const ChannelSide side = measuringLeft ? ChannelSide::Left : ChannelSide::Right;
    // The caller's identifiers are overwritten. completeWith builds the take's id from the same
    // ear and counter, so the two match; outside a repeat the reseat id is empty.
    snapshot.captureId = captureIdentifier(side, ear(side).attempts);
    snapshot.historicalReseatId = reseatId_;
    validateProvenance(snapshot, true);
    boundCaptureStart_ = std::move(snapshot);
    boundExcitation_.clear();
}

void CalibrationWorkflow::captureStartFailed() {
    // Checked before anything is dropped, so a refused call changes nothing.
    if (!boundCaptureStart_ && stage_ != WorkflowStage::MeasuringLeft && stage_ != WorkflowStage::MeasuringRight)
        throw std::logic_error("No active measurement can be aborted");
    // With the snapshot gone, abortMeasurement takes its unbound path: the stage is rolled back
    // and no take is recorded, though the attempt number stays used.
    boundCaptureStart_.reset();
    boundExcitation_.clear();
    abortMeasurement();
}

void CalibrationWorkflow::abortMeasurement() {
    if (!boundCaptureStart_) {
        if (stage_ != WorkflowStage::MeasuringLeft && stage_ != WorkflowStage::MeasuringRight)
            throw std::logic_error("No active measurement can be aborted");
        const ChannelSide side = stage_ == WorkflowStage::MeasuringLeft ? ChannelSide::Left : ChannelSide::Right;
        // An abandoned repeat leaves the earlier accepted take in force, so the ear returns to
        // accepted and not to a retry.
        if (repeatInProgress_) {
            ear(side).state = stateAccepted;
            stage_ = stageBeforeRepeat_;
        } else {
            ear(side).state = stateNeedsRetry;
            stage_ = isLeft(side) ? WorkflowStage::LeftNeedsRetry : WorkflowStage::RightNeedsRetry;
        }
        repeatInProgress_ = false;
        reseatId_.clear();
        return;
    }
    // The aborted capture is kept as a failed take with its snapshot as evidence.
    CaptureProvenance snapshot = *boundCaptureStart_;
    // No response was kept, so the digest covers a default-constructed one. This also replaces a
    // digest that bindCaptureCompletion may have caused to be set.
    snapshot.responseSha256 = sha256(captureResponseBytes(FrequencyResponse{}));
    snapshot.engineMatched = false;
    snapshot.engineMismatch = "acquisition-aborted";
    ChannelMeasurement aborted;
    aborted.qc.device_error = true;
    aborted.qc.message = "Acquisition aborted";
    const ChannelSide side = snapshot.side == "left" ? ChannelSide::Left : ChannelSide::Right;
    completeWith(side, aborted, std::move(snapshot));
}

void CalibrationWorkflow::bindCaptureCompletion(const MeasurementSession& measurementSession, ChannelSide side,
                                                std::string completedUtc) {
    if (!boundCaptureStart_) return;
    // Samples and provenance are prepared as copies and stored at the end, so if finishProvenance
    // raises, the bound snapshot and the held samples stay as they were.
    std::vector<float> excitation = measurementSession.excitation;
    CaptureProvenance finished = *boundCaptureStart_;
    finishProvenance(finished, measurementSession, sideWord(side));
    finished.completedUtc = std::move(completedUtc);
    boundExcitation_ = std::move(excitation);
    *boundCaptureStart_ = std::move(finished);
}

// This call can turn engineMatched off but not on. It has to come before completeMeasurement,
// because without a bound snapshot it returns with no effect.
void CalibrationWorkflow::verifyCaptureGainCompletion(const GainEvidence& inputGainAtEnd,
                                                      const GainEvidence& outputGainAtEnd,
                                                      bool gainRevisionsUnchanged) {
    if (!boundCaptureStart_) return;
    CaptureProvenance& snapshot = *boundCaptureStart_;
    const bool held = gainRevisionsUnchanged && observedGainHeld(snapshot.inputGain, inputGainAtEnd) &&
                      observedGainHeld(snapshot.outputGain, outputGainAtEnd);
    if (held) return;
    // The text is added to reasons already recorded, and is built before either field changes so
    // that a failed allocation leaves both alone.
    std::string mismatch = snapshot.engineMismatch + "Device gain changed or became unavailable during capture; ";
    snapshot.engineMatched = false;
    snapshot.engineMismatch = std::move(mismatch);
}

bool CalibrationWorkflow::completeMeasurement(ChannelSide side, const ChannelMeasurement& measurement) {
    if (!((isLeft(side) && stage_ == WorkflowStage::MeasuringLeft) ||
          (!isLeft(side) && stage_ == WorkflowStage::MeasuringRight)))
        throw std::logic_error("Completed channel does not match active measurement");
    // A copy is passed on, so if completeWith raises before its commit the snapshot is still bound
    // and the completion can be tried again.
    std::optional<CaptureProvenance> provenance = boundCaptureStart_;
    return completeWith(side, measurement, std::move(provenance));
}

// Files the take and decides what follows. The take joins the session's captures whether it is
// usable or not, and the return value tells which. The callers check the stage.
bool CalibrationWorkflow::completeWith(ChannelSide side, const ChannelMeasurement& measurement,
                                       std::optional<CaptureProvenance> provenance) {
    // Everything that can fail (allocation) happens before the first change.
    const bool usable = isUsableMeasurement(measurement);
    const bool left = isLeft(side);
    const std::string& acceptedId = left ? session_.leftId : session_.rightId;

    CaptureEvidence take;
    take.id = captureIdentifier(side, ear(side).attempts);
    take.side = side;
    take.attempt = ear(side).attempts;
    if (repeatInProgress_) {
        // Repeats are numbered per ear, counting only earlier takes that were repeats themselves:
        // after left takes numbered 0, 0 and 1, the next left repeat gets 2.
        std::uint32_t earlierRepeats = 0;
        for (const CaptureEvidence& earlier : session_.captures)
            if (isLeft(earlier.side) == left && earlier.repeat != 0) ++earlierRepeats;
        take.repeat = 1 + earlierRepeats;
        take.replaces = acceptedId;
    }
    take.reseat = reseatId_;
    take.measurement = measurement;
    take.provenance = std::move(provenance);

    const bool evidenceOnly = repeatInProgress_ && evidenceOnlyRepeat_;
    // A usable result is stored for the ear unless the repeat is evidence-only. An unusable one is
    // stored only outside a repeat, so it cannot overwrite an accepted measurement.
    const bool storeMeasurement = usable ? !evidenceOnly : !repeatInProgress_;
    ChannelMeasurement stored;
    if (storeMeasurement) stored = measurement;
    std::string newAcceptedId = take.id;
    session_.captures.reserve(session_.captures.size() + 1);

    // Commit: moves, swaps and clears only.
    take.excitation = std::move(boundExcitation_);
    boundExcitation_.clear();
    session_.captures.push_back(std::move(take));  // capacity reserved above
    boundCaptureStart_.reset();
    // A passing stage: each path below sets another one before returning.
    stage_ = left ? WorkflowStage::CheckingLeft : WorkflowStage::CheckingRight;
    ChannelMeasurement& earMeasurement = left ? session_.measurement.left : session_.measurement.right;
    std::string& earAcceptedId = left ? session_.leftId : session_.rightId;

    if (usable) {
        if (evidenceOnly) {
            ear(side).state = stateAccepted;
            stage_ = stageBeforeRepeat_;
            repeatInProgress_ = false;
            evidenceOnlyRepeat_ = false;
        } else {
            earMeasurement = std::move(stored);
            earAcceptedId = std::move(newAcceptedId);
            ear(side).state = stateAccepted;
            if (repeatInProgress_) {
                // A replaced take invalidates everything derived from the old one.
                session_.targetId.clear();
                session_.targetVersion.clear();
                session_.correctionId.clear();
                session_.renderId.clear();
                session_.target.reset();
                session_.correction.reset();
                session_.fit.reset();
                // The repeat may have started at stage 10 to 12, but with the target dropped it
                // comes back to 9, and a target has to be selected again.
                stage_ = WorkflowStage::MeasurementComplete;
            } else if (session_.left.state != stateAccepted) {
                // Reached when right was accepted first. beginMeasurement allows left from this
                // stage, while retryChannel does so only if the ear's state is stateNeedsRetry.
                stage_ = WorkflowStage::LeftNeedsRetry;
            } else if (session_.right.state != stateAccepted) {
                stage_ = WorkflowStage::LeftAcceptedReadyForRight;
            } else {
                stage_ = WorkflowStage::MeasurementComplete;
            }
            repeatInProgress_ = false;
        }
        reseatId_.clear();
        return true;
    }
    if (repeatInProgress_) {
        ear(side).state = stateAccepted;
        stage_ = stageBeforeRepeat_;
        repeatInProgress_ = false;
        reseatId_.clear();
    } else {
        // The unusable measurement is stored too, so its quality result can be seen through
        // session() while the ear waits for a retry.
        earMeasurement = std::move(stored);
        ear(side).state = stateNeedsRetry;
        stage_ = left ? WorkflowStage::LeftNeedsRetry : WorkflowStage::RightNeedsRetry;
    }
    return false;
}

void CalibrationWorkflow::acceptChannel(ChannelSide side) {
    const std::int32_t value = static_cast<std::int32_t>(side);
    if (!((value == 0 && stage_ == WorkflowStage::CheckingLeft) ||
          (value == 1 && stage_ == WorkflowStage::CheckingRight)))
        throw std::logic_error("Channel cannot be accepted in the current stage");
    ear(side).state = stateAccepted;
    if (session_.left.state != stateAccepted)
        stage_ = WorkflowStage::LeftNeedsRetry;
    else if (session_.right.state == stateAccepted)
        stage_ = WorkflowStage::MeasurementComplete;
    else
        stage_ = WorkflowStage::LeftAcceptedReadyForRight;
}

void CalibrationWorkflow::selectTarget(std::string targetId, std::string targetVersion) {
    if (!stageIn(stage_, 9, 12)) throw std::logic_error("A target requires a completed measurement");
    session_.targetId = std::move(targetId);
    session_.targetVersion = std::move(targetVersion);
    // Selecting a target, even the same one again, drops the correction and the filters, because
    // they were made for the earlier choice.
    session_.correctionId.clear();
    session_.renderId.clear();
    session_.correction.reset();
    session_.fit.reset();
    stage_ = WorkflowStage::TargetSelected;
}

void CalibrationWorkflow::selectAggregateTarget(std::string targetId, std::string targetVersion,
                                                const CaptureAggregate& aggregate) {
    CaptureAggregation::validate(aggregate);
    const int s = stageNumber(stage_);
    if (s == 2 || s == 3 || s == 6 || s == 7) throw std::logic_error("Cannot replace correction during capture");
    // This lets selectTarget's own check pass from an earlier stage such as Ready. It comes after
    // the validation and the capture check, so a refusal leaves the stage alone.
    stage_ = WorkflowStage::MeasurementComplete;
    selectTarget(std::move(targetId), std::move(targetVersion));
}

void CalibrationWorkflow::markCorrectionReady(std::string correctionId) {
    if (!stageIn(stage_, 10, 12)) throw std::logic_error("Correction requires a selected target");
    session_.correctionId = std::move(correctionId);
    // The filters belong to the previous correction. A fit put into the session before this call
    // is lost, so it has to be stored afterwards.
    session_.renderId.clear();
    session_.fit.reset();
    stage_ = WorkflowStage::CorrectionReady;
}

void CalibrationWorkflow::markFiltersReady(std::string filtersId) {
    // Stage 12 is allowed so that filters can be made again from the same correction; the new id
    // then replaces the old one.
    if (!stageIn(stage_, 11, 12)) throw std::logic_error("Filters require a correction");
    session_.renderId = std::move(filtersId);
    stage_ = WorkflowStage::FiltersReady;
}

std::string CalibrationWorkflow::stageText(WorkflowStage stage) {
    switch (stageNumber(stage)) {
        case 0: return "Setup audio devices";
        case 1: return "Ready";
        case 2: return "Measuring Left";
        case 3: return "Checking Left measurement";
        case 4: return "Left needs retry";
        case 5: return "Left accepted - ready for Right";
        case 6: return "Measuring Right";
        case 7: return "Checking Right measurement";
        case 8: return "Right needs retry";
        case 9: return "Measurement complete";
        case 10: return "Target selected";
        case 11: return "Correction ready";
        case 12: return "Filters ready";
        default: return "Unknown";
    }
}

}  // namespace velmora::core
