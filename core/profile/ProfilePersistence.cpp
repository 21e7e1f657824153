/*
 * Converts a CalibrationProfile to and from its JSON document, and replaces or reads that document
 * on disk. json, jsonSize and jsonWithDigest validate the profile and then run the same
 * writeProfile over different stream buffers, giving the text, its size, or the text with a
 * digest. fromJson goes the other way: it parses, checks format and schema, reads the lists of
 * records and validates the finished profile. The write and read functions of a record form a pair
 * that must agree on member names and on which members are present. save and load add the file
 * access around json and fromJson.
 */
#include "core/profile/ProfilePersistence.h"

#include <fstream>
#include <optional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "core/dsp/CorrectionGenerator.h"
#include "core/evidence/CaptureAggregatePersistence.h"
#include "core/files/CheckedFile.h"
#include "core/files/FileReplacement.h"
#include "core/profile/CaptureRecordJson.h"
#include "core/profile/CorrectionRecordJson.h"
#include "core/profile/Json.h"
#include "core/profile/ProfileDomain.h"
#include "core/profile/ProfileRules.h"
#include "core/parallel/ParallelTasks.h"

namespace velmora::core {

namespace {

// ---- enumerations of a target record ----

TargetKind targetKind(const std::string& text) {
    // The texts must match exactly, and an unknown one is refused rather than mapped to a default.
    // A new enumerator needs a line here as well as its toString text, or documents that hold it
    // can be written but not read back.
    if (text == "measured_reference") return TargetKind::MeasuredReference;
    if (text == "numerical_generic") return TargetKind::NumericalGeneric;
    throw std::runtime_error("Unknown target kind: " + text);
}

TargetPopulation targetPopulation(const std::string& text) {
    if (text == "individual") return TargetPopulation::Individual;
    if (text == "population") return TargetPopulation::Population;
    if (text == "unspecified") return TargetPopulation::Unspecified;
    throw std::runtime_error("Unknown target population: " + text);
}

TargetOrigin targetOrigin(const std::string& text) {
    if (text == "measured") return TargetOrigin::Measured;
    if (text == "derived") return TargetOrigin::Derived;
    if (text == "extrapolated") return TargetOrigin::Extrapolated;
    if (text == "unspecified") return TargetOrigin::Unspecified;
    throw std::runtime_error("Unknown target origin: " + text);
}

TargetChannelApplicability targetApplicability(const std::string& text) {
    // An empty text counts as stereo. readTarget fetches this member with optionalText, where the
    // other three enumerations come through textField and have no such default.
    if (text.empty() || text == "stereo") return TargetChannelApplicability::Stereo;
    if (text == "left") return TargetChannelApplicability::Left;
    if (text == "right") return TargetChannelApplicability::Right;
    throw std::runtime_error("Unknown target channel applicability: " + text);
}

// ---- writers ----

void writeTarget(std::ostream& os, const TargetRecord& t) {
    os << '{';
    // The final true marks the first member of an object, which takes no comma before it. Exactly
    // one member per object may carry it, so a member put in front of this one must take the flag
    // over.
    textMember(os, "target_id", t.target_id, true);
    textMember(os, "target_version", t.target_version);
    textMember(os, "kind", toString(t.kind));
    textMember(os, "population", toString(t.population));
    textMember(os, "origin", toString(t.origin));
    textMember(os, "channel_applicability", toString(t.channel_applicability));
    textMember(os, "reference_plane", t.reference_plane);
    textMember(os, "sensor_mode", t.sensor_mode);
    textMember(os, "left_microphone_channel_id", t.left_microphone_channel_id);
    textMember(os, "right_microphone_channel_id", t.right_microphone_channel_id);
    textMember(os, "left_measurement_chain_id", t.left_measurement_chain_id);
    textMember(os, "right_measurement_chain_id", t.right_measurement_chain_id);
    textMember(os, "normalization", t.normalization);
    textMember(os, "provenance", t.provenance);
    textMember(os, "frequency_data_reference", t.frequency_data_reference);
    numbersMember(os, "frequency_hz", t.frequency_hz);
    numbersMember(os, "magnitude_db", t.magnitude_db);
    os << '}';
}

void writeSettings(std::ostream& os, const CorrectionSettings& s) {
    os << '{';
    textMember(os, "version", s.version, true);
    numberMember(os, "minimum_hz", s.minimum_hz);
    numberMember(os, "maximum_hz", s.maximum_hz);
    // The version decides which members follow, and readSettings branches on it in the same way,
    // so a change to one needs the same change in the other. A rolling disc policy leaves out the
    // regularization, boost, cut and hf members; on reading they come from
    // CorrectionSettings::rollingDiscTest().
    if (isRollingDiscPolicy(s.version)) {
        // Validated before the remaining members are written, as readSettings does after reading,
        // so settings it refuses end the writing with an exception instead of going into a
        // document.
        CorrectionGenerator::validateSettings(s);
        textMember(os, "edge_policy", s.edge_policy);
    } else if (s.version == profilerules::notchTestPolicy) {
        CorrectionGenerator::validateSettings(s);
        numberMember(os, "notch_strength", s.notch_strength);
        textMember(os, "edge_policy", s.edge_policy);
    } else {
        numberMember(os, "regularization_octave_fraction", s.regularization_octave_fraction);
        numberMember(os, "maximum_boost_db", s.maximum_boost_db);
        numberMember(os, "maximum_cut_db", s.maximum_cut_db);
        numberMember(os, "hf_start_hz", s.hf_start_hz);
        numberMember(os, "hf_end_hz", s.hf_end_hz);
        numberMember(os, "hf_fraction", s.hf_fraction);
    }
    os << '}';
}

void writeCorrection(std::ostream& os, const CorrectionRecord& c) {
    os << '{';
    // The evidence is left out altogether when the pointer is null, and readCorrection tests for
    // the member's presence. When it is there it comes first, so the first-member flag moves from
    // correction_id to it.
    if (c.aggregate_evidence) {
        // The saved-average document itself, as one string.
        textMember(os, "aggregate_evidence", CaptureAggregatePersistence::json(*c.aggregate_evidence), true);
        textMember(os, "correction_id", c.correction_id);
    } else {
        textMember(os, "correction_id", c.correction_id, true);
    }
    textMember(os, "correction_version", c.correction_version);
    textMember(os, "source_run_id", c.source_run_id);
    stringsMember(os, "source_capture_ids", c.source_capture_ids);
    textMember(os, "target_id", c.target_id);
    textMember(os, "target_version", c.target_version);
    textMember(os, "policy_id", c.policy_id);
    textMember(os, "normalization_semantics", c.normalization_semantics);
    textMember(os, "created_utc", c.created_utc);
    // The member helpers put the comma in themselves, but key does not, so a nested object or
    // array needs its comma written by hand before the key.
    os << ',';
    key(os, "materialized");
    os << '{';
    textMember(os, "version", c.materialized.version, true);
    os << ',';
    key(os, "settings");
    writeSettings(os, c.materialized.settings);
    os << ',';
    key(os, "left");
    correctionCurveJson(os, c.materialized.left);
    os << ',';
    key(os, "right");
    correctionCurveJson(os, c.materialized.right);
    // Closes two objects, "materialized" and the correction itself.
    os << "}}";
}

void writeRender(std::ostream& os, const RenderRecord& r) {
    os << '{';
    textMember(os, "render_id", r.render_id, true);
    textMember(os, "render_version", r.render_version);
    textMember(os, "correction_id", r.correction_id);
    textMember(os, "created_utc", r.created_utc);
    textMember(os, "export_adapter_version", r.export_adapter_version);
    numberMember(os, "common_preamp_db", r.common_preamp_db);
    numberMember(os, "headroom_db", r.headroom_db);
    os << ',';
    key(os, "materialized");
    os << '{';
    textMember(os, "version", r.materialized.version, true);
    os << ',';
    key(os, "capability_profile");
    const DspCapabilityProfile& cap = r.materialized.capability_profile;
    os << '{';
    textMember(os, "id", cap.id, true);
    textMember(os, "name", cap.name);
    os << ',';
    key(os, "maximum_filters");
    // The value goes out as an unsigned 32-bit number, and readRender casts it back to a signed
    // one. std::to_string keeps the stream's locale and number format out of it: 1000 cannot
    // become "1,000".
    os << std::to_string(static_cast<std::uint32_t>(cap.maximum_filters));
    os << ',';
    key(os, "supported_types");
    arrayJson(os, cap.supported_types, [](std::ostream& s, FilterType type) { str(s, toString(type)); });
    numberMember(os, "minimum_frequency_hz", cap.minimum_frequency_hz);
    numberMember(os, "maximum_frequency_hz", cap.maximum_frequency_hz);
    numberMember(os, "minimum_gain_db", cap.minimum_gain_db);
    numberMember(os, "maximum_gain_db", cap.maximum_gain_db);
    numberMember(os, "minimum_q", cap.minimum_q);
    numberMember(os, "maximum_q", cap.maximum_q);
    os << ',';
    key(os, "supports_preamp");
    os << (cap.supports_preamp ? "true" : "false");
    os << '}';
    os << ',';
    key(os, "left");
    peqChannelJson(os, r.materialized.left);
    os << ',';
    key(os, "right");
    peqChannelJson(os, r.materialized.right);
    os << '}';
    // The predicted curves belong to the render record, not to "materialized", whose object was
    // closed just before. readRender looks for them at the same level.
    numbersMember(os, "predicted_left_db", r.predicted_left_db);
    numbersMember(os, "predicted_right_db", r.predicted_right_db);
    os << '}';
}

void writeRun(std::ostream& os, const RunRecord& r) {
    os << '{';
    textMember(os, "run_id", r.run_id, true);
    textMember(os, "profile_id", r.profile_id);
    textMember(os, "created_utc", r.created_utc);
    textMember(os, "completed_utc", r.completed_utc);
    textMember(os, "sensor_mode", r.sensor_mode);
    textMember(os, "reference_plane", r.reference_plane);
    textMember(os, "topology", r.topology);
    textMember(os, "interface_mapping", r.interface_mapping);
    stringsMember(os, "capture_ids", r.capture_ids);
    textMember(os, "accepted_left_capture_id", r.accepted_left_capture_id);
    textMember(os, "accepted_right_capture_id", r.accepted_right_capture_id);
    textMember(os, "selected_target_id", r.selected_target_id);
    textMember(os, "selected_target_version", r.selected_target_version);
    // A link that is not set goes out as an empty text instead of being left out, because readRun
    // fetches it with textField. The run of a legacy import, for example, is written with an empty
    // render_id.
    textMember(os, "correction_id", r.correction_id);
    textMember(os, "render_id", r.render_id);
    os << '}';
}

void writeRevision(std::ostream& os, const ProfileRevision& r) {
    os << '{';
    textMember(os, "revision_id", r.revision_id, true);
    textMember(os, "created_utc", r.created_utc);
    textMember(os, "run_id", r.run_id);
    textMember(os, "target_id", r.target_id);
    textMember(os, "target_version", r.target_version);
    textMember(os, "correction_id", r.correction_id);
    textMember(os, "render_id", r.render_id);
    // In the first revision this text can carry the link to an earlier document, which
    // continuedFrom takes apart by prefix and length. It must come back from readRevision
    // unchanged.
    textMember(os, "reason", r.reason);
    os << '}';
}

// ---- readers ----

TargetRecord readTarget(const Json& json) {
    TargetRecord t;
    t.target_id = textField(json, "target_id");
    t.target_version = textField(json, "target_version");
    t.kind = targetKind(textField(json, "kind"));
    t.population = targetPopulation(textField(json, "population"));
    t.origin = targetOrigin(textField(json, "origin"));
    t.channel_applicability = targetApplicability(optionalText(json, "channel_applicability"));
    t.reference_plane = textField(json, "reference_plane");
    t.sensor_mode = textField(json, "sensor_mode");
    t.left_microphone_channel_id = textField(json, "left_microphone_channel_id");
    t.right_microphone_channel_id = textField(json, "right_microphone_channel_id");
    t.left_measurement_chain_id = textField(json, "left_measurement_chain_id");
    t.right_measurement_chain_id = textField(json, "right_measurement_chain_id");
    t.normalization = textField(json, "normalization");
    t.provenance = textField(json, "provenance");
    // Like channel_applicability, this member is fetched with optionalText, though writeTarget
    // puts both into every target it writes.
    t.frequency_data_reference = optionalText(json, "frequency_data_reference");
    t.frequency_hz = nums(json, "frequency_hz");
    t.magnitude_db = nums(json, "magnitude_db");
    return t;
}

CorrectionSettings readSettings(const Json& json) {
    const std::string& version = textField(json, "version");
    if (isRollingDiscPolicy(version)) {
        // Starting from the policy's own settings fills the members that the text does not carry.
        // The version is then set from the text, so the record keeps the version it was stored
        // with and not the one the factory chose.
        CorrectionSettings s = CorrectionSettings::rollingDiscTest();
        s.version = version;
        s.minimum_hz = numberField(json, "minimum_hz");
        s.maximum_hz = numberField(json, "maximum_hz");
        s.edge_policy = textField(json, "edge_policy");
        CorrectionGenerator::validateSettings(s);
        return s;
    }
    if (version == profilerules::notchTestPolicy) {
        // This branch matches one single version constant, so the version stays as
        // CorrectionSettings::notchTest() sets it. The members not read here also keep the
        // factory's values.
        CorrectionSettings s = CorrectionSettings::notchTest();
        s.minimum_hz = numberField(json, "minimum_hz");
        s.maximum_hz = numberField(json, "maximum_hz");
        s.notch_strength = numberField(json, "notch_strength");
        s.edge_policy = textField(json, "edge_policy");
        CorrectionGenerator::validateSettings(s);
        return s;
    }
    // For the other versions the text carries all the members that writeSettings puts out in its
    // last branch, and they are taken as they are. validateSettings is not called here, just as it
    // is not called there.
    CorrectionSettings s;
    s.version = version;
    s.minimum_hz = numberField(json, "minimum_hz");
    s.maximum_hz = numberField(json, "maximum_hz");
    s.regularization_octave_fraction = numberField(json, "regularization_octave_fraction");
    s.maximum_boost_db = numberField(json, "maximum_boost_db");
    s.maximum_cut_db = numberField(json, "maximum_cut_db");
    s.hf_start_hz = numberField(json, "hf_start_hz");
    s.hf_end_hz = numberField(json, "hf_end_hz");
    s.hf_fraction = numberField(json, "hf_fraction");
    return s;
}

CorrectionRecord readCorrection(const Json& json) {
    // The std::get below discards its result. It is there to throw std::bad_variant_access for an
    // element that is not an object, before has is asked about its members.
    CorrectionRecord c;
    (void)std::get<JsonObject>(json.value);
    if (has(json, "aggregate_evidence")) {
        const std::string& document = textField(json, "aggregate_evidence");
        // The evidence is a complete JSON document inside a string, so it goes through its own
        // parser and its errors pass through to the caller. It is held as a shared pointer to
        // const: copies of the correction share one aggregate instead of duplicating it.
        c.aggregate_evidence =
            std::make_shared<const CaptureAggregate>(CaptureAggregatePersistence::fromJson(document));
    }
    c.correction_id = textField(json, "correction_id");
    c.correction_version = textField(json, "correction_version");
    c.source_run_id = textField(json, "source_run_id");
    c.source_capture_ids = texts(json, "source_capture_ids");
    c.target_id = textField(json, "target_id");
    c.target_version = textField(json, "target_version");
    c.policy_id = textField(json, "policy_id");
    c.normalization_semantics = textField(json, "normalization_semantics");
    c.created_utc = textField(json, "created_utc");
    const Json& m = get(json, "materialized");
    c.materialized.version = textField(m, "version");
    // The settings carry a version text of their own, separate from that of "materialized", and it
    // is the inner one that selects the branch in readSettings.
    c.materialized.settings = readSettings(get(m, "settings"));
    c.materialized.left = readCurve(get(m, "left"));
    c.materialized.right = readCurve(get(m, "right"));
    return c;
}

RenderRecord readRender(const Json& json) {
    RenderRecord r;
    r.render_id = textField(json, "render_id");
    r.render_version = textField(json, "render_version");
    r.correction_id = textField(json, "correction_id");
    r.created_utc = textField(json, "created_utc");
    r.export_adapter_version = textField(json, "export_adapter_version");
    r.common_preamp_db = numberField(json, "common_preamp_db");
    r.headroom_db = numberField(json, "headroom_db");
    const Json& m = get(json, "materialized");
    r.materialized.version = textField(m, "version");
    const Json& cap = get(m, "capability_profile");
    // A reference, so the assignments below fill the render's own capability profile in place.
    DspCapabilityProfile& p = r.materialized.capability_profile;
    p.id = textField(cap, "id");
    p.name = textField(cap, "name");
    p.maximum_filters = static_cast<std::int32_t>(unsignedField(cap, "maximum_filters"));
    // Cleared first so that the list ends up with just the types from the text, whatever a newly
    // made capability profile starts with. An unknown type name is left to filterType to deal
    // with.
    p.supported_types.clear();
    for (const std::string& type : texts(cap, "supported_types")) p.supported_types.push_back(filterType(type));
    p.minimum_frequency_hz = numberField(cap, "minimum_frequency_hz");
    p.maximum_frequency_hz = numberField(cap, "maximum_frequency_hz");
    p.minimum_gain_db = numberField(cap, "minimum_gain_db");
    p.maximum_gain_db = numberField(cap, "maximum_gain_db");
    p.minimum_q = numberField(cap, "minimum_q");
    p.maximum_q = numberField(cap, "maximum_q");
    p.supports_preamp = boolField(cap, "supports_preamp");
    r.materialized.left = readPeqChannel(get(m, "left"));
    r.materialized.right = readPeqChannel(get(m, "right"));
    r.predicted_left_db = nums(json, "predicted_left_db");
    r.predicted_right_db = nums(json, "predicted_right_db");
    return r;
}

RunRecord readRun(const Json& json) {
    RunRecord r;
    r.run_id = textField(json, "run_id");
    r.profile_id = textField(json, "profile_id");
    r.created_utc = textField(json, "created_utc");
    r.completed_utc = textField(json, "completed_utc");
    r.sensor_mode = textField(json, "sensor_mode");
    r.reference_plane = textField(json, "reference_plane");
    r.topology = textField(json, "topology");
    r.interface_mapping = textField(json, "interface_mapping");
    r.capture_ids = texts(json, "capture_ids");
    r.accepted_left_capture_id = textField(json, "accepted_left_capture_id");
    r.accepted_right_capture_id = textField(json, "accepted_right_capture_id");
    r.selected_target_id = textField(json, "selected_target_id");
    r.selected_target_version = textField(json, "selected_target_version");
    r.correction_id = textField(json, "correction_id");
    r.render_id = textField(json, "render_id");
    return r;
}

ProfileRevision readRevision(const Json& json) {
    ProfileRevision r;
    r.revision_id = textField(json, "revision_id");
    r.created_utc = textField(json, "created_utc");
    r.run_id = textField(json, "run_id");
    r.target_id = textField(json, "target_id");
    r.target_version = textField(json, "target_version");
    r.correction_id = textField(json, "correction_id");
    r.render_id = textField(json, "render_id");
    r.reason = textField(json, "reason");
    return r;
}

template <typename Record, typename Reader>
std::vector<Record> readList(const Json& json, const char* name, Reader reader) {
    // The records keep the order of the array. That matters for revisions, where the first one may
    // name the earlier document. An exception from the reader ends the whole list, so no partial
    // list is returned.
    std::vector<Record> records;
    for (const Json& element : get(json, name).array()) records.push_back(reader(element));
    return records;
}

// As arrayJson, each element's text made on a core of its own: a long session
// holds dozens of corrections and renders of megabytes each. A counting
// stream counts the elements apart the same way and adds their sizes.
template <typename List, typename WriteElement>
void parallelArrayJson(std::ostream& os, const List& list, WriteElement writeElement) {
    // The kind of buffer behind the stream selects the path: when the text is just being measured,
    // no element's text needs to be kept or handed over in order.
    if (auto* counter = dynamic_cast<JsonCountingBuffer*>(os.rdbuf())) {
        // There is one slot per element and each task writes to its own, so the tasks need no
        // lock. The sizes are added up after all of them have finished.
        std::vector<std::size_t> sizes(list.size());
        runInParallel(list.size(), [&](std::size_t i) {
            JsonCountingBuffer element;
            std::ostream elementStream(&element);
            // The element's stream must be set up as the outer one is, or numbers could be
            // formatted differently and the count would not match the text that is written.
            setUpJsonStream(elementStream);
            writeElement(elementStream, list[i]);
            sizes[i] = element.count();
        });
        os << '[';
        // Brackets and commas go through the counted stream itself, and the element sizes are
        // added afterwards. Three elements of 10, 20 and 30 give 2 + 2 + 60 = 64. An empty list
        // runs no loop and gives 2 for "[]".
        for (std::size_t i = 1; i < sizes.size(); ++i) os << ',';
        os << ']';
        for (const std::size_t size : sizes) counter->add(size);
        return;
    }
    // Each text goes into the stream, and is freed, as soon as it and those
    // before it are made: a digesting stream hashes the first ones meanwhile.
    std::vector<std::string> texts(list.size());
    os << '[';
    // The first function makes the texts in parallel, and the second passes them on in index
    // order. Only the second touches os, which the tasks could not share without mixing their
    // output. The comma before every element but the first relies on that order.
    runInParallelInOrder(
        list.size(),
        [&](std::size_t i) {
            std::ostringstream element = makeJsonStream();
            writeElement(element, list[i]);
            // Calling str on the moved stream hands its string over instead of copying it, which
            // matters at megabytes per element.
            texts[i] = std::move(element).str();
        },
        [&](std::size_t i) {
            if (i != 0) os << ',';
            os << texts[i];
            // Swapping with an empty temporary gives the memory back at once. clear would keep the
            // capacity, and the texts would pile up until the last one was written.
            std::string().swap(texts[i]);
        });
    os << ']';
}

// The only place that lays out the whole document. Text, size and digest all come from it, so a
// member added here reaches the three of them together, and it needs its counterpart in fromJson.
void writeProfile(std::ostream& os, const CalibrationProfile& profile) {
    os << '{';
    textMember(os, "format_id", profile.format_id, true);
    os << ',';
    key(os, "schema_version");
    os << std::to_string(static_cast<std::uint32_t>(profile.schema_version));
    os << ',';
    key(os, "profile");
    os << '{';
    textMember(os, "profile_id", profile.profile_id, true);
    textMember(os, "name", profile.name);
    textMember(os, "headphone_identity", profile.headphone_identity);
    textMember(os, "listener_identity", profile.listener_identity);
    textMember(os, "created_utc", profile.created_utc);
    textMember(os, "updated_utc", profile.updated_utc);
    textMember(os, "current_accepted_run_id", profile.current_accepted_run_id);
    // The "profile" object ends here and holds just the identity fields and the accepted run's id.
    // The lists of records are its siblings at the top level, where fromJson looks for them.
    os << '}';
    os << ',';
    key(os, "captures");
    arrayJson(os, profile.captures, [](std::ostream& s, const CaptureRecord& r) { writeCapture(s, r); });
    os << ',';
    key(os, "targets");
    arrayJson(os, profile.targets, [](std::ostream& s, const TargetRecord& r) { writeTarget(s, r); });
    os << ',';
    key(os, "corrections");
    // Corrections and renders are the large records and are made in parallel. The other lists go
    // through the plain arrayJson.
    parallelArrayJson(os, profile.corrections, [](std::ostream& s, const CorrectionRecord& r) { writeCorrection(s, r); });
    os << ',';
    key(os, "renders");
    parallelArrayJson(os, profile.renders, [](std::ostream& s, const RenderRecord& r) { writeRender(s, r); });
    os << ',';
    key(os, "runs");
    arrayJson(os, profile.runs, [](std::ostream& s, const RunRecord& r) { writeRun(s, r); });
    os << ',';
    key(os, "revisions");
    arrayJson(os, profile.revisions, [](std::ostream& s, const ProfileRevision& r) { writeRevision(s, r); });
    textMember(os, "legacy_provenance", profile.legacy_provenance);
    // The line break belongs to the document: it is part of the size from jsonSize and of the text
    // that jsonWithDigest hashes.
    os << "}\n";
}

}  // namespace

std::string ProfilePersistence::json(const CalibrationProfile& profile) {
    // Checked before the first character is made, so a profile that breaks a rule gives an
    // exception and no text. The two variants below do the same.
    ProfileDomain::validate(profile);
    std::ostringstream os = makeJsonStream();
    writeProfile(os, profile);
    return os.str();
}

std::size_t ProfilePersistence::jsonSize(const CalibrationProfile& profile) {
    ProfileDomain::validate(profile);
    // Runs the full writer but keeps a count in place of the text, so a large profile can be
    // measured without holding its document in memory. The work of formatting is still done.
    JsonCountingBuffer counter;
    std::ostream os(&counter);
    setUpJsonStream(os);
    writeProfile(os, profile);
    return counter.count();
}

DigestedText ProfilePersistence::jsonWithDigest(const CalibrationProfile& profile) {
    ProfileDomain::validate(profile);
    DigestingTextBuffer buffer;
    std::ostream os(&buffer);
    // Stream output catches an exception thrown by its buffer and merely sets badbit. With this
    // mask the failure is thrown to the caller, so it must be set before writeProfile starts.
    os.exceptions(std::ios::badbit);  // a block that cannot be had is refused, never left out
    setUpJsonStream(os);
    writeProfile(os, profile);
    return buffer.finish();
}

CalibrationProfile ProfilePersistence::fromJson(const std::string& text) {
    Parser parser(text);
    const Json root = parser.parse();
    // Format and schema are checked before the records are read, so a document of another kind is
    // refused by name rather than for some member it lacks.
    const std::string& format = textField(root, "format_id");
    if (format != "velmora-calibration-profile")
        throw std::runtime_error("Unsupported calibration profile format: " + format);
    const std::uint32_t schema = unsignedField(root, "schema_version");
    // Versions 1 to 6 are accepted and read by the same code; 0 and 7 are refused. The number is
    // stored as it was read, so writing the profile again keeps its version and does not raise it.
    if (schema < 1 || schema > 6)
        throw std::runtime_error("Unsupported calibration profile schema version: " + std::to_string(schema));

    CalibrationProfile profile;
    profile.format_id = format;
    profile.schema_version = static_cast<std::int32_t>(schema);
    const Json& identity = get(root, "profile");
    profile.profile_id = textField(identity, "profile_id");
    profile.name = textField(identity, "name");
    profile.headphone_identity = textField(identity, "headphone_identity");
    profile.listener_identity = textField(identity, "listener_identity");
    profile.created_utc = textField(identity, "created_utc");
    profile.updated_utc = textField(identity, "updated_utc");
    profile.current_accepted_run_id = textField(identity, "current_accepted_run_id");
    profile.captures = readList<CaptureRecord>(root, "captures", readCapture);
    profile.targets = readList<TargetRecord>(root, "targets", readTarget);
    profile.corrections = readList<CorrectionRecord>(root, "corrections", readCorrection);
    profile.renders = readList<RenderRecord>(root, "renders", readRender);
    profile.runs = readList<RunRecord>(root, "runs", readRun);
    profile.revisions = readList<ProfileRevision>(root, "revisions", readRevision);
    profile.legacy_provenance = textField(root, "legacy_provenance");
    // The readers look at one record at a time and cannot tell whether an id leads anywhere. Links
    // between records can be judged only now that all the lists are filled. json applies the same
    // rules before writing.
    ProfileDomain::validate(profile);
    return profile;
}

namespace {

// Each caller's step text ends in a space and is followed by the path and the reason, as in
// "Cannot create a.json: " and then the reason. Callers of save thus see a std::runtime_error with
// a full sentence in place of a FileError.
[[noreturn]] void cannotSave(const char* step, const std::filesystem::path& path, const FileError& e) {
    throw std::runtime_error(step + path.string() + ": " + e.reason());
}

}  // namespace

void ProfilePersistence::save(const CalibrationProfile& profile, const std::filesystem::path& path) {
    // The text is complete before the path is touched, so a profile that fails validation leaves
    // an existing file as it was.
    const std::string text = json(profile);
    // Held in an optional so that the construction can have a try block of its own while the
    // object lives on for the write and the commit. Each of the three steps maps its failures to a
    // different sentence.
    std::optional<FileReplacement> replacement;
    try {
        replacement.emplace(path);  // nothing a file may replace stands there
    } catch (const FileError& e) {
        cannotSave("Cannot atomically replace ", path, e);
    }
    try {
        replacement->write(text);
    } catch (const FileError& e) {
        cannotSave(e.stage() == FileStage::create ? "Cannot create " : "Cannot finish writing ", path, e);
    }
    // Reached only when the whole text was written: cannotSave does not return, so a failed write
    // leaves the function before the commit.
    try {
        replacement->commit();
    } catch (const FileError& e) {
        // A failed sync did not finish the write; every other failure here
        // kept the new file from the name (another file stands there, say).
        cannotSave(e.stage() == FileStage::sync ? "Cannot finish writing " : "Cannot atomically replace ", path, e);
    }
}


CalibrationProfile ProfilePersistence::load(const std::filesystem::path& path) {
    // Binary mode keeps the bytes as they are in the file; text mode would translate line ends on
    // Windows.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot open " + path.string());
    // The braces keep this from being read as the declaration of a function. The whole file is
    // taken into memory, and errors from fromJson then pass to the caller as they are, without the
    // path.
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return fromJson(text);
}

}  // namespace velmora::core
