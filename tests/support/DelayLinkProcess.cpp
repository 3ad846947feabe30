/*
 * Starts the delay-link program when the object is built, takes the port the child reports, and
 * ends the child when the object goes away.
 */
#include "support/DelayLinkProcess.h"

#include <sstream>

#include "support/ListeningProcess.h"
#include "support/TestSupport.h"

DelayLinkProcess::DelayLinkProcess(int targetPort, double roundTripMs)
{
    // A stream writes 40.0 as "40", where std::to_string would give "40.000000".
    std::ostringstream roundTrip;
    roundTrip << roundTripMs;
    std::string firstLine;
    m_handle = StartListening(BuildDir() + "/brm-delay-link",
                              {"--target", "127.0.0.1:" + std::to_string(targetPort), "--rtt-ms", roundTrip.str()},
                              m_out, "delay link", m_port, firstLine);
}

DelayLinkProcess::~DelayLinkProcess()
{
    EndProcess(m_handle);
}
