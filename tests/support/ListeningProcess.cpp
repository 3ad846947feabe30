#include "support/ListeningProcess.h"

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

Poco::ProcessHandle* StartListening(const std::string& program, const std::vector<std::string>& args, Poco::Pipe& out,
                                    const std::string& what, int& port, std::string& firstLine)
{
    // The peer ends with the test that started it, even one that crashes: left
    // behind, it would hold the test's output open and CTest would wait for it
    // until the test's time-out. setpriv sets that up and then becomes the program.
    std::vector<std::string> withDeathSignal{"--pdeathsig", "KILL", "--", program};
    withDeathSignal.insert(withDeathSignal.end(), args.begin(), args.end());
    auto* handle =
        new Poco::ProcessHandle(Poco::Process::launch("/usr/bin/setpriv", withDeathSignal, nullptr, &out, nullptr));
    char c = 0;
    while (out.readBytes(&c, 1) == 1 && c != '\n')
        firstLine += c;
    const auto colon = firstLine.rfind(':');
    if (firstLine.rfind("listening on ", 0) != 0 || colon == std::string::npos) {
        try {
            Poco::Process::kill(*handle);
            handle->wait();
        } catch (...) {
        }
        delete handle;
        throw std::runtime_error(what + " did not start: " + firstLine);
    }
    port = std::stoi(firstLine.substr(colon + 1));
    return handle;
}

void EndProcess(Poco::ProcessHandle* handle, bool alreadyEnded)
{
    try {
        // An ended child may be reaped and its pid in use elsewhere, so it gets no signal.
        if (!alreadyEnded)
            Poco::Process::requestTermination(handle->id());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool ended = alreadyEnded || handle->tryWait() != -1;
        while (!ended && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ended = handle->tryWait() != -1;
        }
        if (!ended) {
            Poco::Process::kill(*handle);
            handle->wait();
        }
    } catch (...) {
    }
    delete handle;
}
