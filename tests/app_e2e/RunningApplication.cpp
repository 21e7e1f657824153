/*
 * Runs the real JUCE application inside a test process and works it through its own message loop.
 * A scratch home redirects the environment, and a forked child gives each start fresh framework
 * state. The constructor starts the application as its main function would and finds its window,
 * and dialog hooks then answer questions from fields the test sets. Clicks, menu choices and
 * screenshots run on the message thread, so each wait must keep dispatching messages. Helpers
 * report a failed step as a test failure or return false, and quitting shuts the application down
 * before the framework goes.
 */
#include "tests/app_e2e/RunningApplication.h"

#include "tests/support/Deadlines.h"
#include "tests/support/ScreenTexts.h"
#include "tests/support/WindowManagerNames.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace juce
{
// The command line JUCEApplicationBase::main hands the application object.
extern const char* const* juce_argv;
extern int juce_argc;
} // namespace juce

namespace velmora::app::e2e
{

namespace
{

// JUCE calls this through its createInstance pointer; the caller owns the result, here
// application_.
juce::JUCEApplicationBase* createApplication()
{
    return new VelmoraApplication();
}

// JUCE names its popup menu windows "menu" and puts them on the desktop rather than inside the
// main window, so they are searched for there.
std::vector<juce::Component*> openMenus()
{
    std::vector<juce::Component*> menus;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent(i); c != nullptr && c->getName() == "menu" && c->isVisible())
            menus.push_back(c);
    return menus;
}

void writePng(const juce::Image& image, const fs::path& file)
{
    fs::create_directories(file.parent_path());
    // A JUCE file stream opens an existing file at its end, so a leftover picture would otherwise
    // get the new one appended.
    fs::remove(file);
    juce::FileOutputStream out(juce::File(file.string()));
    juce::PNGImageFormat().writeImageToStream(image, out);
}

} // namespace

ScratchHome::ScratchHome()
{
    // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
    // string.
    auto pattern = (fs::temp_directory_path() / "velmora-e2e-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    fs::create_directories(path_ / "home");
    // The runtime directory must be accessible to its owner alone, hence the 0700 mode set below.
    fs::create_directories(path_ / "run");
    ::chmod((path_ / "run").c_str(), 0700);
    ::setenv("HOME", (path_ / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (path_ / "home" / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (path_ / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (path_ / "run").c_str(), 1);
    // The application finds its recovery root where a person's would be.
    ::unsetenv("VELMORA_TEST_RECOVERY_ROOT");
    ::unsetenv("VELMORA_PRIORITY_UI");
}

ScratchHome::~ScratchHome()
{
    // With an error code the removal reports trouble without throwing, which a destructor must not
    // do.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

// Runs the body in a forked child and returns 0 when no test failure is recorded there, 1 when one
// is, and -1 when the fork fails, the limit passes or a signal ends the child. Memory changed by
// the body stays in the child, so results must reach the parent through files.
int inChildProcess(const std::function<void()>& body, std::chrono::seconds limit)
{
    // Text still buffered at the fork would exist in both processes and be printed twice.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0)
    {
        try
        {
            body();
        }
        catch (const std::exception& error)
        {
            ADD_FAILURE() << "exception: " << error.what();
        }
        // _exit skips the exit handlers and static destructors inherited from the test runner, and
        // with them the flushing of stdio, so that is done by hand.
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    // Polls without blocking so that a hanging child can be killed at the limit; the second
    // waitpid then reaps it.
    int status = 0;
    if (!velmora::test::eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; }, limit))
    {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

fs::path screenshotFolder(const std::string& test)
{
    return fs::path(VELMORA_TEST_OUTPUT_DIR) / "screenshots" / test;
}

RunningApplication::RunningApplication(Options options) : options_(std::move(options))
{
    windowManagerNames_ = velmora::test::createWindowManagerNames();

    // As main() does: the command line, then the framework and the application object.
    static std::vector<std::string> argumentStore;
    // JUCE keeps only the raw pointer, so the strings and the array are static. The strings are
    // stored before their c_str pointers are taken, since changing them later would leave those
    // pointers dangling.
    static std::vector<const char*> argv;
    argumentStore = options_.arguments;
    argv = { "VelmoraTavuno" };
    for (const auto& argument : argumentStore)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    juce::juce_argv = argv.data();
    // The closing null is not counted: without extra arguments argv holds two entries and the
    // count is 1.
    juce::juce_argc = static_cast<int>(argv.size()) - 1;
    // JUCE regards a process with a createInstance function as a standalone application, so this
    // is set before the framework starts.
    juce::JUCEApplicationBase::createInstance = &createApplication;

    juce_ = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    application_.reset(juce::JUCEApplicationBase::createInstance());
    // When the start is declined there is nothing to close, and quit_ keeps the destructor from
    // calling quit().
    if (!application_->initialiseApp())
    {
        quit_ = true;
        return;
    }
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* window = dynamic_cast<VelmoraApplication::Window*>(juce::TopLevelWindow::getTopLevelWindow(i)))
            window_ = window;
    if (window_ != nullptr)
        main_ = dynamic_cast<MainComponent*>(window_->getContentComponent());
    if (main_ == nullptr)
    {
        window_ = nullptr;
        return;
    }
    // A later start of the same road numbers its screenshots after the earlier ones.
    if (!options_.screenshots.empty() && fs::is_directory(options_.screenshots))
        for (const auto& file : fs::directory_iterator(options_.screenshots))
            shots_ += file.path().extension() == ".png" ? 1 : 0;
    // Nothing posted at start-up (the recovery prompt among it) has run yet.
    if (options_.answerDialogs)
        installDialogHooks();
}

RunningApplication::~RunningApplication()
{
    if (!quit_ && application_ != nullptr)
        quit();
    // The application goes before the framework it uses, and the display connection is closed
    // last.
    application_.reset();
    juce_.reset();
    if (windowManagerNames_ != nullptr)
        XCloseDisplay(static_cast<Display*>(windowManagerNames_));
}

// Replaces the dialogs that would wait for a person with answers read from this object's fields at
// the moment of asking, so a test must set them before the step that asks. The hooks capture this
// object, which therefore has to outlive the main component.
void RunningApplication::installDialogHooks()
{
    main_->chooseFiles_ = [this](const MainComponent::FileRequest& request) {
        fileRequests.push_back(request);
        // Accepting the proposal takes precedence and leaves the queued answers untouched.
        if (acceptProposals)
            return juce::Array<juce::File> { request.start };
        // With no answer queued the chooser returns no file, as if it had been cancelled.
        if (fileAnswers.empty())
            return juce::Array<juce::File>();
        auto answer = fileAnswers.front();
        fileAnswers.pop_front();
        return answer;
    };
    main_->askQuestion_ = [this](const juce::String& title, const juce::String& message, const juce::String&,
                                 const juce::String&) {
        questions.push_back(title + ": " + message);
        return answerYes;
    };
    // Recovery has its own answer, so a test can decline it and still say yes to ordinary
    // questions.
    main_->confirmRecovery_ = [this](const juce::String& title, const juce::String& message, const juce::String&,
                                     const juce::String&) {
        questions.push_back(title + ": " + message);
        return recoverWork;
    };
    main_->askYesNoCancel_ = [this](const juce::String& title, const juce::String& message, const juce::String&,
                                    const juce::String&, const juce::String&) {
        questions.push_back(title + ": " + message);
        return threeWayAnswer;
    };
    // This question comes without a title and is recorded as it stands; it shares answerYes with
    // the ordinary ones.
    main_->liveConfirmHook_ = [this](juce::String question) {
        questions.push_back(question);
        return answerYes;
    };
}

bool RunningApplication::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds idle)
{
    // The test occupies the message thread, so a plain sleep would stall the very work being
    // waited for; each pause dispatches messages for 10 ms instead.
    return velmora::test::waitUntil(done, idle, [] { juce::MessageManager::getInstance()->runDispatchLoopUntil(10); });
}

void RunningApplication::pump(std::chrono::milliseconds time)
{
    const auto until = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < until)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
}

// Searches depth first and returns the first match, hidden components included; null means the id
// is nowhere below the root.
juce::Component* findById(juce::Component& root, const juce::String& id)
{
    if (root.getComponentID() == id)
        return &root;
    for (auto* child : root.getChildren())
        if (auto* found = findById(*child, id))
            return found;
    return nullptr;
}

// Clicks by id and not by reference, so the control must lie below the main component and its id
// must be unique there, or the first match is clicked.
void RunningApplication::click(juce::Component& control)
{
    const auto id = control.getComponentID();
    ASSERT_TRUE(id.isNotEmpty()) << "a control without an id: " << control.getName();
    clickId(*main_, id);
}

// A failed assertion leaves only this method; the caller carries on unless it checks for failures
// itself.
void RunningApplication::clickId(juce::Component& root, const juce::String& id)
{
    auto* found = findById(root, id);
    ASSERT_NE(found, nullptr) << "no control " << id;
    auto* button = dynamic_cast<juce::Button*>(found);
    ASSERT_NE(button, nullptr) << id << " is no button";
    ASSERT_TRUE(waitUntil([&] { return button->isShowing() && button->isEnabled(); }, std::chrono::seconds(10)))
        << "\"" << button->getButtonText() << "\" (" << id << ") is not showing and enabled";
    // The click arrives as a message; it has been handled once the button's
    // listeners heard it, since its own handler runs in that same message.
    struct Heard : juce::Button::Listener
    {
        bool clicked = false;
        void buttonClicked(juce::Button*) override { clicked = true; }
    } heard;
    // The click may delete its own button, for example by closing the panel that holds it. The
    // pointer then becomes null, which counts as handled.
    juce::Component::SafePointer<juce::Button> alive(button);
    button->addListener(&heard);
    button->triggerClick();
    const bool handled = waitUntil([&] { return heard.clicked || alive == nullptr; }, std::chrono::seconds(10));
    // The listener lives on this stack frame, so a surviving button must forget it before the
    // method returns.
    if (alive != nullptr)
        alive->removeListener(&heard);
    ASSERT_TRUE(handled) << "\"" << id << "\" did not take the click";
}

void RunningApplication::clickDock(workspacepresentation::WorkspaceItem item)
{
    // The id carries the item's numeric value, so the item with value 2 is looked up as "dock-2";
    // renumbering the enum changes the ids sought here.
    clickId(*main_, "dock-" + juce::String(static_cast<int>(item)));
}

juce::StringArray RunningApplication::openMenuItems()
{
    juce::StringArray items;
    // JUCE keeps its menu item class private, so the texts are read from the accessibility titles;
    // children without a handler are skipped.
    for (auto* menu : openMenus())
        for (auto* item : menu->getChildren())
            if (auto* handler = item->getAccessibilityHandler())
                items.add(handler->getTitle());
    return items;
}

namespace
{

// The title must match exactly. The handler belongs to the item, so it is usable only while the
// menu stays open.
juce::AccessibilityHandler* openMenuItem(const juce::String& text)
{
    for (auto* menu : openMenus())
        for (auto* item : menu->getChildren())
            if (auto* handler = item->getAccessibilityHandler(); handler != nullptr && handler->getTitle() == text)
                return handler;
    return nullptr;
}

} // namespace

bool RunningApplication::chooseMenuItem(const juce::String& text)
{
    // A popup may appear some messages after the click that asked for it.
    if (!waitUntil([] { return !openMenus().empty(); }, std::chrono::seconds(5)))
        return false;
    auto* handler = openMenuItem(text);
    if (handler == nullptr || !handler->getActions().invoke(juce::AccessibilityActionType::press))
        return false;
    // The choice reaches the window once the menu has closed.
    return waitUntil([] { return openMenus().empty(); }, std::chrono::seconds(5));
}

bool RunningApplication::chooseFromMenu(juce::Component& opener, const juce::String& text)
{
    // The framework closes a popup menu while no window of the application has
    // the focus, which a busy virtual display can leave it without for a moment.
    // A menu that closed before its item was pressed is opened again, as a
    // person would; one that stays open without the item is a failure.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        click(opener);
        if (!waitUntil([] { return !openMenus().empty(); }, std::chrono::seconds(5)))
            continue;
        // An open menu without the item ends the attempt with false, while a menu that has
        // vanished goes on to the next of three tries. Once the item is found, the result of
        // pressing it is final.
        if (openMenuItem(text) == nullptr && !openMenus().empty())
            return false;
        if (openMenuItem(text) != nullptr)
            return chooseMenuItem(text);
    }
    return false;
}

void RunningApplication::chooseInComboBox(juce::Component& combo, const juce::String& text)
{
    auto* box = dynamic_cast<juce::ComboBox*>(&combo);
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(box->isShowing()) << box->getName().toStdString();
    box->showPopup();
    ASSERT_TRUE(chooseMenuItem(text)) << "no item \"" << text << "\" in " << openMenuItems().joinIntoString(" | ");
    // The combo box takes over the choice through a later message, so its text is awaited rather
    // than read at once.
    ASSERT_TRUE(waitUntil([&] { return box->getText() == text; }, std::chrono::seconds(5)));
}

namespace
{

juce::AlertWindow* shownAlert()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*>(desktop.getComponent(i)); alert != nullptr && alert->isVisible())
            return alert;
    return nullptr;
}

} // namespace

bool RunningApplication::alertShown()
{
    return shownAlert() != nullptr;
}

juce::String RunningApplication::alertText()
{
    auto* alert = shownAlert();
    return alert == nullptr ? juce::String() : alert->getDescription();
}

void RunningApplication::dismissAlert()
{
    auto* alert = shownAlert();
    ASSERT_NE(alert, nullptr);
    // Presses the first button among the alert's children, then waits until no alert at all is
    // visible; a second alert would make that wait fail.
    for (auto* child : alert->getChildren())
        if (auto* button = dynamic_cast<juce::Button*>(child))
        {
            button->triggerClick();
            break;
        }
    ASSERT_TRUE(waitUntil([] { return shownAlert() == nullptr; }, std::chrono::seconds(5)));
}

juce::String RunningApplication::visibleText()
{
    return test::ScreenTexts::of(*main_).joined();
}

bool RunningApplication::shows(const juce::String& text)
{
    // The details are opened only for a text the window does not show without them.
    return test::ScreenTexts::of(*main_).contains(text) || test::ScreenTexts::inFull(*main_).contains(text);
}

void RunningApplication::screenshot(const std::string& step)
{
    if (options_.screenshots.empty())
        return;
    // Lets pending layout and repaint messages run before the picture is taken.
    pump(std::chrono::milliseconds(60));
    char number[16];
    // Numbers start at 01 in an empty folder; with three pictures already there, the next is 04.
    std::snprintf(number, sizeof number, "%02d-", ++shots_);
    auto image = main_->createComponentSnapshot(main_->getLocalBounds(), true, 1.0f);
    // A dialog or menu the window has open is part of what the person sees.
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
    {
        auto* c = desktop.getComponent(i);
        if (c == nullptr || c == window_ || !c->isVisible())
            continue;
        // Turns screen coordinates into image coordinates: a dialog at 300,250 over a main
        // component at 100,50 is drawn at 200,200. Whatever reaches beyond the main component is
        // cut off.
        const auto area = c->getScreenBounds() - main_->getScreenPosition();
        juce::Graphics g(image);
        g.drawImageAt(c->createComponentSnapshot(c->getLocalBounds(), true, 1.0f), area.getX(), area.getY());
    }
    writePng(image, options_.screenshots / (number + step + ".png"));
}

void RunningApplication::quit()
{
    if (quit_)
        return;
    window_->closeButtonPressed();
    // The framework's quit stops the message loop; the application then shuts down as main() would.
    auto* messages = juce::MessageManager::getInstance();
    velmora::test::Deadline deadline(std::chrono::seconds(30));
    // The dispatch call returns false once the quit message has arrived, which ends the loop; the
    // deadline turns an application that stays open into a failure instead of a hang.
    while (messages->runDispatchLoopUntil(10))
        if (deadline.passed())
        {
            ADD_FAILURE() << "the application did not quit";
            break;
        }
    application_->shutdownApp();
    // The window is not to be touched after shutdown, so both pointers are cleared, and quit_
    // makes a further call, such as the destructor's, do nothing.
    window_ = nullptr;
    main_ = nullptr;
    quit_ = true;
}

} // namespace velmora::app::e2e
