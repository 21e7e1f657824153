#include "app/window/VelmoraApplication.h"

#include "app/review/ReviewExecutor.h"
#include "app/window/LaunchCommandLine.h"
#include "app/window/MainComponent.h"
#include "app/window/ThreadsRefused.h"
#include "app/window/TimerThreadProbe.h"
#include "platform/sim/DefaultRig.h"

#include <atomic>
#include <csignal>
#include <iostream>

#include <fcntl.h>
#include <unistd.h>

namespace velmora::app
{

namespace
{

// The write end of the pipe that carries a SIGTERM to the message thread.
std::atomic<int> terminationPipeInput { -1 };

// A display that reports no refresh rate (a virtual or remote one) has the
// framework pace its repaints at 100 Hz: a hundred wake-ups a second even
// when nothing changes, most of what an idle window costs. Such a display is
// paced as a common monitor is; one that reports its rate keeps it.
void paceUnratedDisplaysAsCommonMonitors()
{
    // The display list is the framework's own, read again on a display change.
    auto& displays = const_cast<juce::Displays&>(juce::Desktop::getInstance().getDisplays());
    for (auto& display : displays.displays)
        if (!(display.verticalFrequencyHz.value_or(0.0) >= 1.0))
            display.verticalFrequencyHz = 60.0;
}

extern "C" void requestTermination(int)
{
    // Only async-signal-safe calls here: one byte into the pipe.
    const char byte = 1;
    if (const int fd = terminationPipeInput.load(); fd >= 0)
        [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
}

} // namespace

VelmoraApplication::Window::Window(const juce::String& title, bool presentationPreview)
    : juce::DocumentWindow(title, juce::Colours::darkgrey, juce::DocumentWindow::allButtons, true)
{
    setUsingNativeTitleBar(true);
    setResizable(true, true);
    setResizeLimits(960, 560, 3000, 2000);
    setContentOwned(new MainComponent(presentationPreview), true);

    auto width = getWidth();
    auto height = getHeight();
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
    {
        width = juce::jmin(width, display->userArea.getWidth());
        height = juce::jmin(height, display->userArea.getHeight());
    }
    centreWithSize(width, height);
    setVisible(true);
}

void VelmoraApplication::Window::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}

// A SIGTERM quits as the close button does. The handler wakes the event loop
// through a pipe the loop watches itself: a quit posted by a timer could be
// taken by a message that still drains the queue after modal dialogs, and
// JUCE's Linux loop would then sleep for good.
class VelmoraApplication::TerminationWatch
{
public:
    TerminationWatch()
    {
        if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0)
            return; // no watch: SIGTERM keeps its default and ends the process
        juce::LinuxEventLoop::registerFdCallback(fds_[0], [this](int) { drainAndQuit(); });
        terminationPipeInput.store(fds_[1]);
        struct sigaction action {};
        action.sa_handler = requestTermination;
        sigemptyset(&action.sa_mask);
        sigaction(SIGTERM, &action, nullptr);
    }

    ~TerminationWatch()
    {
        if (fds_[0] < 0)
            return;
        signal(SIGTERM, SIG_DFL);
        terminationPipeInput.store(-1);
        juce::LinuxEventLoop::unregisterFdCallback(fds_[0]);
        ::close(fds_[0]);
        ::close(fds_[1]);
    }

    TerminationWatch(const TerminationWatch&) = delete;
    TerminationWatch& operator=(const TerminationWatch&) = delete;

private:
    void drainAndQuit()
    {
        char bytes[64];
        while (::read(fds_[0], bytes, sizeof(bytes)) > 0)
        {
        }
        juce::JUCEApplication::getInstance()->systemRequestedQuit();
    }

    int fds_[2] = { -1, -1 };
};

VelmoraApplication::VelmoraApplication() = default;

VelmoraApplication::~VelmoraApplication() = default;

void VelmoraApplication::initialise(const juce::String& commandLine)
{
    // Before any thread of the program's own: under a limit on threads, the
    // starts refused are then the program's, which say so.
    TimerThreadProbe timers;
    try
    {
        if (!claimSingleInstance(commandLine))
            return;
        ReviewExecutor::application();
        reviewWorkerStarted = true;

        // This build has no audio hardware layer of its own: every device the
        // program sees belongs to the simulated machine and its default rig.
        velmora::sim::startApplicationMachine();
        watchForTermination();
        if (!timers.runs(std::chrono::seconds(10)))
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "JUCE's timer thread did not start");

        paceUnratedDisplaysAsCommonMonitors();
        const bool presentationPreview = launch::presentationPreviewRequested(commandLine);
        mainWindow.reset();
        mainWindow = std::make_unique<Window>("Velmora Tavuno", presentationPreview);
    }
    catch (const std::system_error& error)
    {
        if (!isThreadRefusal(error))
            throw;
        mainWindow.reset();
        sayThreadsRefused(timers.runs(std::chrono::seconds(2)));
        setApplicationReturnValue(1);
        quit();
        return;
    }
    catch (const std::exception& error)
    {
        std::cerr << "Velmora Tavuno could not start: " << error.what() << std::endl;
        setApplicationReturnValue(1);
        quit();
        return;
    }
    launches = std::make_unique<LaunchQueue>(
        [this](const juce::File& project) {
            if (auto* main = dynamic_cast<MainComponent*>(mainWindow->getContentComponent()))
                main->openLaunchedProject(project);
        },
        [] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; });
    anotherInstanceStarted(commandLine);
    for (const auto& later : launchesBeforeTheWindow)
        anotherInstanceStarted(later);
    launchesBeforeTheWindow.clear();
}

void VelmoraApplication::shutdown()
{
    launches.reset();
    mainWindow.reset();
    // A launch that handed its command line over, or whose worker could not
    // start, has no worker to stop.
    if (reviewWorkerStarted)
        ReviewExecutor::shutdownApplication();
    terminationWatch.reset();
    liveness.reset();
    instance.reset();
}

void VelmoraApplication::anotherInstanceStarted(const juce::String& commandLine)
{
    if (mainWindow == nullptr || launches == nullptr)
    {
        launchesBeforeTheWindow.add(commandLine);
        return;
    }
    if (const auto project = launch::projectToOpen(commandLine))
        launches->request(*project);
}

bool VelmoraApplication::claimSingleInstance(const juce::String& commandLine)
{
    instance = std::make_unique<platform::SingleInstance>(
        platform::SingleInstance::defaultFolder(), [alive = std::weak_ptr<char>(liveness)](std::string line) {
            juce::MessageManager::callAsync([alive, line = std::move(line)] {
                if (alive.lock() == nullptr)
                    return;
                if (auto* app = dynamic_cast<VelmoraApplication*>(juce::JUCEApplication::getInstance()))
                    app->anotherInstanceStarted(juce::String::fromUTF8(line.data(), static_cast<int>(line.size())));
            });
        });
    switch (instance->role())
    {
    case platform::SingleInstance::Role::primary:
        return true;
    case platform::SingleInstance::Role::unguarded:
        std::cerr << instance->problem() << std::endl;
        return true;
    case platform::SingleInstance::Role::secondary:
        break;
    }
    const std::string error = instance->forward(commandLine.toStdString());
    if (!error.empty())
        std::cerr << error << std::endl;
    setApplicationReturnValue(error.empty() ? 0 : 1);
    quit();
    return false;
}

void VelmoraApplication::watchForTermination()
{
    terminationWatch = std::make_unique<TerminationWatch>();
}

} // namespace velmora::app
