#include "support/DelayLinkProcess.h"

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/TestSupport.h"

DelayLinkProcess::DelayLinkProcess(int targetPort, double roundTripMs)
{
    std::ostringstream roundTrip;
    roundTrip << roundTripMs;
    m_handle = new Poco::ProcessHandle(
        Poco::Process::launch(BuildDir() + "/brm-delay-link",
                              {"--target", "127.0.0.1:" + std::to_string(targetPort), "--rtt-ms", roundTrip.str()},
                              nullptr, &m_out, nullptr));
    std::string line;
    char c = 0;
    while (m_out.readBytes(&c, 1) == 1 && c != '\n')
        line += c;
    const auto colon = line.rfind(':');
    if (line.rfind("listening on ", 0) != 0 || colon == std::string::npos) {
        try {
            Poco::Process::kill(*m_handle);
            m_handle->wait();
        } catch (...) {
        }
        delete m_handle;
        throw std::runtime_error("delay link did not start: " + line);
    }
    m_port = std::stoi(line.substr(colon + 1));
}

DelayLinkProcess::~DelayLinkProcess()
{
    // Polled, not waited for with WaitFor: a window test's event pump must not run
    // inside a destructor.
    try {
        Poco::Process::requestTermination(m_handle->id());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool ended = m_handle->tryWait() != -1;
        while (!ended && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ended = m_handle->tryWait() != -1;
        }
        if (!ended) {
            Poco::Process::kill(*m_handle);
            m_handle->wait();
        }
    } catch (...) {
    }
    delete m_handle;
}
