/*
 * Reads evidence files stored under a project folder and gives a frequency response the one text
 * form whose digest is kept. readCaptureFile judges the relative path as text first, then resolves
 * links on disk, and only then reads the file. captureResponseBytes writes the rows, and
 * normalizeResponseLineEnds brings a stored copy back to the same line ends so that its digest can
 * be compared.
 */
#include "core/evidence/CaptureFiles.h"

#include "core/files/CheckedFile.h"
#include "core/evidence/NumberText.h"

#include <stdexcept>

namespace velmora::core {

namespace fs = std::filesystem;

std::string readCaptureFile(const fs::path& root, const std::string& relative) {
    const fs::path p(relative);
    if (p.empty() || p.has_root_directory() || p.has_root_name()) throw std::runtime_error("artifact-path-invalid");
    // On POSIX a backslash or a colon is an ordinary name character, so the path tests above let
    // both pass; Windows would read them as a separator and a drive mark.
    if (relative.find('\\') != std::string::npos || relative.find(':') != std::string::npos)
        throw std::runtime_error("artifact-path-invalid");
    for (const auto& element : p)
        if (element == "..") throw std::runtime_error("artifact-path-traversal");

    const fs::file_status status = fs::status(root / p);
    if (status.type() == fs::file_type::not_found || status.type() == fs::file_type::none)
        throw std::runtime_error("artifact-missing");

    const fs::path canonicalRoot = fs::canonical(root);
    const fs::path file = fs::canonical(canonicalRoot / p);
    // Both paths are canonical here, so links are already resolved: with root /p, the file /p/a/x
    // gives a/x, while /q/x gives ../q/x and is refused by its first element.
    const fs::path inside = file.lexically_relative(canonicalRoot);
    if (inside.empty() || *inside.begin() == ".." || !fs::is_regular_file(file))
        throw std::runtime_error("artifact-path-escape");

    // The final component is opened without following a link, so a link swapped in
    // after the checks above cannot redirect the read, and a swapped-in pipe or
    // device is never read.
    CheckedRead read = readFileChecked(file);
    if (read.status == CheckedReadStatus::folder || read.status == CheckedReadStatus::special)
        throw std::runtime_error("artifact-path-escape");
    if (read.status != CheckedReadStatus::read) throw std::runtime_error("artifact-unreadable");
    return std::move(read.bytes);
}

std::string captureResponseBytes(const FrequencyResponse& response) {
    const std::size_t n = response.frequency_hz.size();
    if (response.complex_response.size() != n || response.magnitude_db.size() != n)
        throw std::runtime_error("fr-dimensions-invalid");
    std::string out = "frequency_hz,real,imaginary,magnitude_db\n";
    out.reserve(out.size() + n * 96);
    for (std::size_t i = 0; i < n; ++i) {
        appendEvidenceNumber(out, response.frequency_hz[i]);
        out += ',';
        appendEvidenceNumber(out, response.complex_response[i].real());
        out += ',';
        appendEvidenceNumber(out, response.complex_response[i].imag());
        out += ',';
        appendEvidenceNumber(out, response.magnitude_db[i]);
        out += '\n';
    }
    return out;
}

std::string normalizeResponseLineEnds(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // One pass drops one carriage return per pair, so CR CR LF becomes CR LF. The bounds test
        // keeps a lone carriage return at the very end.
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        out += bytes[i];
    }
    return out;
}

}  // namespace velmora::core
