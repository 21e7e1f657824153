// instance_helper <folder> <received-file> [arguments...]
// The first process to run holds the instance, writes "ready" beside the
// received file and waits (20 s on an idle machine, longer under load) for one
// command line, which it writes
// into the received file. A later process forwards its arguments, joined by
// blanks, and exits 0 when the first one confirmed them.
#include "platform/SingleInstance.h"
#include "tests/support/Deadlines.h"

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

using velmora::platform::SingleInstance;

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const std::string received = argv[2];
    std::string commandLine;
    for (int i = 3; i < argc; ++i)
        commandLine += (i > 3 ? " " : "") + std::string(argv[i]);

    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<std::string> line;
    SingleInstance instance(argv[1], [&](std::string text) {
        const std::lock_guard<std::mutex> lock(mutex);
        line = std::move(text);
        arrived.notify_all();
    });

    switch (instance.role()) {
    case SingleInstance::Role::secondary: {
        const std::string error = instance.forward(commandLine);
        if (!error.empty())
            std::cerr << error << '\n';
        return error.empty() ? 0 : 1;
    }
    case SingleInstance::Role::unguarded:
        std::cerr << instance.problem() << '\n';
        return 3;
    case SingleInstance::Role::primary:
        break;
    }
    std::ofstream(received + ".ready") << "ready";
    velmora::test::Deadline deadline(std::chrono::seconds(20));
    std::unique_lock<std::mutex> lock(mutex);
    while (!line.has_value() && !deadline.passed())
        arrived.wait_for(lock, std::chrono::milliseconds(100));
    if (!line.has_value())
        return 4;
    std::ofstream(received, std::ios::binary) << *line;
    return 0;
}
