// A person's first hour with the running application, from an empty home
// folder without a documents folder: the audio set up on the simulated rig, the sample calibration files
// loaded, the setup checked, both ears measured twice, the takes averaged, a
// target chosen, "Update EQ", the corrected headphones heard through live
// playback, refinement to Ready, the project saved where the chooser proposes;
// then a second start that reopens it and exports the EQ and the measurement,
// each where the chooser proposes. Every refusal the road can
// meet is tried once on the way. Each step is checked where the person looks
// and on disk, and leaves a screenshot.
#include "tests/app_e2e/RoadChecks.h"
#include "tests/app_e2e/RunningApplication.h"

namespace velmora::app::e2e
{
namespace
{

using namespace std::chrono_literals;
using workspacepresentation::WorkspaceItem;

TEST(Road, FromAnEmptyHomeToAnExportedEqAndAReopenedProject)
{
    ScratchHome home;
    const auto shots = screenshotFolder("road");
    fs::remove_all(shots);
    RoadFiles files(home);

    // The first start: everything up to a saved project, then Quit.
    ASSERT_EQ(inChildProcess([&] {
                  RunningApplication app({ {}, true, shots });
                  ASSERT_TRUE(app.hasWindow());
                  Road road(app, files);
                  road.firstStart();
              }),
              0)
        << "the first start failed (see above)";
    ASSERT_TRUE(fs::exists(files.project));
    SavedProject saved;
    try
    {
        saved = checkSavedProject(files.project, home.path() / "unpacked");
    }
    catch (const std::exception& error)
    {
        ADD_FAILURE() << "the saved project does not open: " << error.what();
    }

    // The second start: the project reopened, its EQ and measurement exported.
    ASSERT_EQ(inChildProcess([&] {
                  RunningApplication app({ {}, true, shots });
                  ASSERT_TRUE(app.hasWindow());
                  Road road(app, files);
                  road.secondStart(saved);
              }),
              0)
        << "the second start failed (see above)";
    checkEqualizerApoFile(files.eqExport, saved);
    checkMeasurementCsv(files.csvExport);
    std::cout << "Screenshots of the road: " << shots.string() << std::endl;
}

} // namespace
} // namespace velmora::app::e2e
