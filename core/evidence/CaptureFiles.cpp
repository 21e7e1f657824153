#include "core/evidence/CaptureFiles.h"

#include "core/evidence/NumberText.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::core {

namespace fs = std::filesystem;

std::string readCaptureFile(const fs::path& root, const std::string& relative) {
    const fs::path p(relative);
    if (p.empty() || p.has_root_directory() || p.has_root_name()) throw std::runtime_error("artifact-path-invalid");
    if (relative.find('\\') != std::string::npos || relative.find(':') != std::string::npos)
        throw std::runtime_error("artifact-path-invalid");
    for (const auto& element : p)
        if (element == "..") throw std::runtime_error("artifact-path-traversal");

    const fs::file_status status = fs::status(root / p);
    if (status.type() == fs::file_type::not_found || status.type() == fs::file_type::none)
        throw std::runtime_error("artifact-missing");

    const fs::path canonicalRoot = fs::canonical(root);
    const fs::path file = fs::canonical(canonicalRoot / p);
    const fs::path inside = file.lexically_relative(canonicalRoot);
    if (inside.empty() || *inside.begin() == ".." || !fs::is_regular_file(file))
        throw std::runtime_error("artifact-path-escape");

    // The final component is opened without following a link, so a link swapped in
    // after the checks above cannot redirect the read; O_NONBLOCK keeps a swapped-in
    // pipe from hanging the open.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw std::runtime_error("artifact-unreadable");
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        throw std::runtime_error("artifact-unreadable");
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        throw std::runtime_error("artifact-path-escape");
    }
    std::string bytes;
    if (info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            throw std::runtime_error("artifact-unreadable");
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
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
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        out += bytes[i];
    }
    return out;
}

}  // namespace velmora::core
