/*
 * Turns an aggregate into a digest-carrying JSON document and back, and keeps such documents as
 * write-once files under the project folder. Saving checks the aggregate against the project's
 * evidence, builds the text, writes it in a temporary folder and links it to its final name.
 * Loading parses the text, validates the values, writes them out again to prove the digest, then
 * compares the identity with the file name and checks the sources. Writer and reader must stay in
 * step, because the digest is taken over the exact text that aggregateBody produces.
 */
#include "core/evidence/CaptureAggregatePersistence.h"

#include "core/evidence/CaptureAggregation.h"
#include "core/evidence/CaptureFiles.h"
#include "core/files/CheckedFile.h"
#include "core/evidence/EvidenceDependencies.h"
#include "core/evidence/Sha256.h"
#include "core/profile/Json.h"
#include "core/review/EvidenceReader.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <system_error>

namespace velmora::core {

namespace fs = std::filesystem;

namespace {

// CaptureAggregation::validate compares format_id with the same literal, so the two must change
// together. Otherwise the writer could not produce a document that fromJson accepts.
constexpr const char* kFormat = "velmora-derived-capture-aggregate";
// Shared by aggregateDirectory, which walks the real folders, and evidencePath, which builds the
// relative name for a reader. Both have to lead to the same file.
constexpr const char* kStoreFolder = "capture-aggregates-v1";

// Numbers the temporary folders of every save in this process.
std::atomic<std::uint64_t> pendingCounter{0};

// The order and spelling of the members are part of the digest, because fromJson writes the ear
// again and hashes the result. Any change here makes existing documents fail their checksum.
void writeAggregateEar(std::ostream& os, const AggregateEar& ear) {
    os << '{';
    key(os, "count");
    os << ear.sources.size() << ',';
    key(os, "sources");
    arrayJson(os, ear.sources, [](std::ostream& out, const AggregateSource& s) {
        out << '{';
        key(out, "capture");
        writeCaptureObject(out, s.capture);
        textMember(out, "capture_record_sha256", s.capture_record_sha256);
        textMember(out, "calibrated_curve_sha256", s.calibrated_curve_sha256);
        textMember(out, "manifest_path", s.manifest_path);
        textMember(out, "manifest_sha256", s.manifest_sha256);
        numbersMember(out, "calibrated_db", s.calibrated_db);
        out << '}';
    });
    numbersMember(os, "mean_db", ear.mean_db);
    numbersMember(os, "minimum_db", ear.minimum_db);
    numbersMember(os, "maximum_db", ear.maximum_db);
    numbersMember(os, "range_db", ear.range_db);
    os << ',';
    key(os, "sample_standard_deviation_db");
    // An ear with a single source has no sample deviation. It is written as an explicit null,
    // which readAggregateEar turns back into an absent optional, so the rewritten text stays
    // identical.
    if (ear.sample_standard_deviation_db)
        numbers(os, *ear.sample_standard_deviation_db);
    else
        os << "null";
    textMember(os, "curve_sha256", ear.curve_sha256);
    os << '}';
}

// Builds the text of the "record" object alone, without the wrapper that carries the digest. The
// member helpers put their own comma in front unless passed true for the first member of an
// object, whereas a bare key() needs the comma written before it.
std::string aggregateBody(const CaptureAggregate& a) {
    std::ostringstream os = makeJsonStream();
    os << '{';
    textMember(os, "format_id", a.format_id, true);
    os << ',';
    key(os, "schema_version");
    os << a.schema_version;
    textMember(os, "algorithm", a.algorithm);
    textMember(os, "spread_meaning", a.spread_meaning);
    textMember(os, "aggregate_id", a.aggregate_id);
    textMember(os, "created_utc", a.created_utc);
    textMember(os, "selection_fingerprint", a.selection_fingerprint);
    textMember(os, "source_profile_id", a.source_profile_id);
    textMember(os, "source_profile_snapshot_sha256", a.source_profile_snapshot_sha256);
    stringsMember(os, "source_run_ids", a.source_run_ids);
    os << ',';
    key(os, "selection_history");
    arrayJson(os, a.selection_history, [](std::ostream& out, const AggregateSelectionEvent& e) {
        out << '{';
        textMember(out, "event_id", e.event_id, true);
        textMember(out, "capture_id", e.capture_id);
        textMember(out, "timestamp_utc", e.timestamp_utc);
        textMember(out, "action", e.action);
        textMember(out, "reason", e.reason);
        textMember(out, "source", e.source);
        out << '}';
    });
    // The member is left out when there are no witnesses, and fromJson reads it only if present.
    // Writing an empty list instead would change the text, and so the digest, of each stored
    // aggregate without witnesses.
    if (!a.continuity_witnesses.empty()) {
        os << ',';
        key(os, "continuity_witnesses");
        arrayJson(os, a.continuity_witnesses, [](std::ostream& out, const CaptureRecord& r) { writeCaptureObject(out, r); });
    }
    numbersMember(os, "frequencies_hz", a.frequencies_hz);
    os << ',';
    key(os, "left");
    writeAggregateEar(os, a.left);
    os << ',';
    key(os, "right");
    writeAggregateEar(os, a.right);
    os << ',';
    key(os, "normalization");
    const RelativeLevelNormalization& n = a.normalization;
    os << '{';
    textMember(os, "version", n.version, true);
    boolMember(os, "valid", n.valid);
    numberMember(os, "band_low_hz", n.band_low_hz);
    numberMember(os, "band_high_hz", n.band_high_hz);
    numberMember(os, "left_reference_db", n.left_reference_db);
    numberMember(os, "right_reference_db", n.right_reference_db);
    numberMember(os, "common_offset_db", n.common_offset_db);
    numberMember(os, "left_minus_right_db", n.left_minus_right_db);
    numbersMember(os, "left_magnitude_db", n.left_magnitude_db);
    numbersMember(os, "right_magnitude_db", n.right_magnitude_db);
    // Closes the normalization object and then the record itself.
    os << "}}";
    return os.str();
}

// Reads back what writeAggregateEar wrote. The values are only carried over here; whether the
// curves agree with the sources is decided later by CaptureAggregation::validate, which computes
// them again.
AggregateEar readAggregateEar(const Json& ear) {
    AggregateEar out;
    for (const Json& s : get(ear, "sources").array()) {
        AggregateSource source;
        source.capture = readCaptureObject(get(s, "capture"));
        source.capture_record_sha256 = textField(s, "capture_record_sha256");
        source.calibrated_curve_sha256 = textField(s, "calibrated_curve_sha256");
        source.manifest_path = textField(s, "manifest_path");
        source.manifest_sha256 = textField(s, "manifest_sha256");
        source.calibrated_db = nums(s, "calibrated_db");
        out.sources.push_back(std::move(source));
    }
    // The writer derives the count from the list, so a difference means that the list or the count
    // was altered: a count of 3 beside two sources is refused.
    if (numberField(ear, "count") != static_cast<double>(out.sources.size()))
        throw std::runtime_error("Aggregate count mismatch");
    out.mean_db = nums(ear, "mean_db");
    out.minimum_db = nums(ear, "minimum_db");
    out.maximum_db = nums(ear, "maximum_db");
    out.range_db = nums(ear, "range_db");
    out.curve_sha256 = textField(ear, "curve_sha256");
    if (!get(ear, "sample_standard_deviation_db").isNull())
        out.sample_standard_deviation_db = nums(ear, "sample_standard_deviation_db");
    return out;
}

// The id becomes a file name, so dots and slashes are refused and an id cannot climb out of the
// store folder. "room_A-2" passes; "a.b", "../x" and the empty id do not. The explicit ASCII
// ranges keep the answer independent of the locale.
bool validAggregateId(const std::string& id) {
    if (id.empty()) return false;
    for (const char c : id) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Walks from the project folder to the store one level at a time, so that a symlink at either
// level is noticed before anything below it is used. With create set, missing levels are made on
// the way, parent first; without it a missing level is an error.
fs::path aggregateDirectory(const fs::path& projectDirectory, const std::string& aggregateId, bool create) {
    if (!validAggregateId(aggregateId)) throw std::runtime_error("Invalid aggregate ID");
    if (!fs::is_directory(projectDirectory) || fs::is_symlink(projectDirectory))
        throw std::runtime_error("Aggregate project must be an existing non-symlink directory");
    // Only the project path is resolved. Resolving the finished path instead would follow a link
    // at "derived" or the store folder and hide it from the checks below.
    fs::path path = fs::canonical(projectDirectory);
    for (const char* element : {"derived", kStoreFolder}) {
        path /= element;
        if (fs::is_symlink(fs::symlink_status(path))) throw std::runtime_error("Aggregate directory symlink refused");
        if (create && !fs::exists(fs::symlink_status(path))) fs::create_directory(path);
        // Runs after the creation too, so it also catches a plain file that occupies the name and
        // a folder that is gone again.
        if (!fs::is_directory(fs::symlink_status(path))) throw std::runtime_error("Aggregate directory missing");
    }
    return path;
}

// Owns the temporary folder of one save and removes it however the save ends.
struct Cleanup {
    fs::path path;
    ~Cleanup() {
        // The overload with an error code reports failure without throwing, which matters because
        // this destructor may run while another exception is unwinding.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

}  // namespace

// Validation comes first, so an inconsistent aggregate never gets a text or a digest. The digest
// covers the record's text exactly as embedded, not the wrapper or the final line feed.
std::string CaptureAggregatePersistence::json(const CaptureAggregate& aggregate) {
    CaptureAggregation::validate(aggregate);
    const std::string record = aggregateBody(aggregate);
    std::ostringstream os = makeJsonStream();
    os << "{\"record\":" << record << ",\"sha256\":";
    str(os, sha256(record));
    os << "}\n";
    return os.str();
}

CaptureAggregate CaptureAggregatePersistence::fromJson(const std::string& text) {
    const Json root = Parser(text).parse();
    const Json& record = get(root, "record");
    CaptureAggregate a;
    // Checked before the other members are read, so a document of another format or version is
    // refused for that reason. The two values are not copied into the aggregate: its own defaults
    // have to satisfy validate() and reproduce the same text for the digest.
    if (textField(record, "format_id") != kFormat || numberField(record, "schema_version") != 1.0)
        throw std::runtime_error("Unsupported derived aggregate version");
    a.algorithm = textField(record, "algorithm");
    a.spread_meaning = textField(record, "spread_meaning");
    a.aggregate_id = textField(record, "aggregate_id");
    a.created_utc = textField(record, "created_utc");
    a.selection_fingerprint = textField(record, "selection_fingerprint");
    a.source_profile_id = textField(record, "source_profile_id");
    a.source_profile_snapshot_sha256 = textField(record, "source_profile_snapshot_sha256");
    a.source_run_ids = texts(record, "source_run_ids");
    for (const Json& e : get(record, "selection_history").array()) {
        a.selection_history.push_back({textField(e, "event_id"), textField(e, "capture_id"), textField(e, "timestamp_utc"),
                                       textField(e, "action"), textField(e, "reason"), textField(e, "source")});
    }
    if (has(record, "continuity_witnesses"))
        for (const Json& w : get(record, "continuity_witnesses").array()) a.continuity_witnesses.push_back(readCaptureObject(w));
    a.frequencies_hz = nums(record, "frequencies_hz");
    a.left = readAggregateEar(get(record, "left"));
    a.right = readAggregateEar(get(record, "right"));
    const Json& n = get(record, "normalization");
    a.normalization.version = textField(n, "version");
    a.normalization.valid = boolField(n, "valid");
    a.normalization.band_low_hz = numberField(n, "band_low_hz");
    a.normalization.band_high_hz = numberField(n, "band_high_hz");
    a.normalization.left_reference_db = numberField(n, "left_reference_db");
    a.normalization.right_reference_db = numberField(n, "right_reference_db");
    a.normalization.common_offset_db = numberField(n, "common_offset_db");
    a.normalization.left_minus_right_db = numberField(n, "left_minus_right_db");
    a.normalization.left_magnitude_db = nums(n, "left_magnitude_db");
    a.normalization.right_magnitude_db = nums(n, "right_magnitude_db");

    // Validation runs before the digest comparison, so a document that is wrong in both respects
    // reports the validation failure.
    CaptureAggregation::validate(a);
    // The record is proven by writing it again: one value has exactly one text.
    if (sha256(aggregateBody(a)) != textField(root, "sha256")) throw std::runtime_error("Aggregate checksum mismatch");
    return a;
}

std::string CaptureAggregatePersistence::evidencePath(const std::string& aggregateId) {
    // Applies the same id rule as aggregateDirectory but reports it with the exception type of the
    // evidence readers.
    if (!validAggregateId(aggregateId)) throw EvidenceDependencyError("Invalid aggregate ID");
    return std::string("derived/") + kStoreFolder + "/" + aggregateId + ".json";
}

void CaptureAggregatePersistence::save(const CaptureAggregate& aggregate, const fs::path& projectDirectory) {
    // Source verification and the validation inside json() both finish before the store folder is
    // created, so a refused aggregate leaves nothing on disk.
    CaptureAggregation::verifySources(aggregate, projectDirectory);
    const std::string text = json(aggregate);
    const fs::path folder = aggregateDirectory(projectDirectory, aggregate.aggregate_id, true);
    const fs::path target = folder / (aggregate.aggregate_id + ".json");
    // This early test spares the work of writing when the name is taken. symlink_status does not
    // follow links, so even a dangling link counts as an existing entry. The hard link at the end
    // remains the decisive guard.
    if (fs::exists(fs::symlink_status(target)))
        throw std::runtime_error("Aggregate identity already exists; never overwrite");

    // The temporary folder lies inside the store folder, which keeps it on the same file system as
    // the target, as a hard link requires. Its name starts with a dot, which no valid aggregate id
    // can.
    fs::path pending;
    for (int attempt = 0; attempt < 100 && pending.empty(); ++attempt) {
        const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
        const fs::path candidate =
            folder / (".pending-" + std::to_string(ticks) + "-" + std::to_string(pendingCounter.fetch_add(1)));
        // create_directory returns false when the folder already exists, and then the next round
        // tries a new name with a fresh counter value. Only a folder created by this call is
        // adopted, so cleanup never removes one that belongs to another save.
        if (fs::create_directory(candidate)) pending = candidate;
    }
    if (pending.empty()) throw std::runtime_error("Cannot reserve aggregate temporary directory");
    // Declared after the folder is reserved and before anything is written, so each later exit
    // removes the folder. After a successful link the target still holds the data, because
    // removing one name of a file leaves its other hard links intact.
    const Cleanup cleanup{pending};

    const fs::path record = pending / "record.json";
    try {
        writeNewFileChecked(record, text, "Aggregate write failed");
    } catch (const FileError& e) {
        throw std::runtime_error(e.stage() == FileStage::close ? "Aggregate close failed"
                                                                       : "Aggregate write failed");
    }
    // A hard link never replaces an existing name, so a concurrent save of the same
    // identity loses here instead of overwriting.
    fs::create_hard_link(record, target);
}

CaptureAggregate CaptureAggregatePersistence::load(const EvidenceReader& reader, const std::string& aggregateId) {
    reader.checkpoint();
    const std::string path = evidencePath(aggregateId);
    CaptureAggregate aggregate = fromJson(reader.read(path));
    // The digest proves the content but not the file name. Without this test a document copied to
    // another id's name would load under the wrong identity.
    if (aggregate.aggregate_id != aggregateId) throw EvidenceDependencyError("Aggregate filename/identity mismatch");
    CaptureAggregation::verifySources(aggregate, reader);
    return aggregate;
}

CaptureAggregate CaptureAggregatePersistence::load(const fs::path& projectDirectory, const std::string& aggregateId) {
    const fs::path folder = aggregateDirectory(projectDirectory, aggregateId, false);
    const fs::path file = folder / (aggregateId + ".json");
    // Both sides are resolved before the subtraction, so a link above the project folder cannot
    // distort the result. For the id "x" the relative path is
    // "derived/capture-aggregates-v1/x.json", with forward slashes on each platform.
    const fs::path relative =
        fs::weakly_canonical(file).lexically_relative(fs::weakly_canonical(fs::canonical(projectDirectory)));
    // Refused before the read, since the resolved relative path above would already point at the
    // link's target.
    if (fs::is_symlink(fs::symlink_status(file))) throw std::runtime_error("Aggregate file symlink refused");
    CaptureAggregate aggregate = fromJson(readCaptureFile(projectDirectory, relative.generic_string()));
    if (aggregate.aggregate_id != aggregateId) throw std::runtime_error("Aggregate filename/identity mismatch");
    CaptureAggregation::verifySources(aggregate, projectDirectory);
    return aggregate;
}

}  // namespace velmora::core
