// Writes the calibration files of the default rig's two in-ear capsules into a
// folder (resources/samples in the source tree):
//     velmora_sample_calibrations resources/samples
// Run it after changing the capsules in platform/sim/DefaultRig.cpp; a test
// fails while the files and the rig disagree.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/sim/CapsuleCalibration.h"
#include "platform/sim/DefaultRig.h"

namespace fs = std::filesystem;
namespace sim = velmora::sim;

namespace {

// Each file appears whole or not at all: written beside its place, then renamed over it.
bool writeWhole(const fs::path& path, const std::string& text)
{
    const fs::path partial = path.string() + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.flush();
        if (!out)
        {
            std::error_code ignored;
            fs::remove(partial, ignored);
            return false;
        }
    }
    std::error_code error;
    fs::rename(partial, path, error);
    return !error;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const fs::path folder = argv[1];
    if (!fs::is_directory(folder))
    {
        std::fprintf(stderr, "%s is not a folder.\n", folder.string().c_str());
        return 1;
    }
    const auto rig = sim::defaultRigConfig();
    for (const auto ear : {sim::Ear::left, sim::Ear::right})
    {
        const auto file = sim::capsuleCalibrationFile(rig, ear);
        const auto path = folder / file.fileName;
        if (!writeWhole(path, file.text))
        {
            std::fprintf(stderr, "Could not write %s.\n", path.string().c_str());
            return 1;
        }
        std::printf("%s\n", path.string().c_str());
    }
    return 0;
}
