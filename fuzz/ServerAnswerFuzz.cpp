// A server's answer to an upload, read as the engine reads it: from a real loopback
// connection, head and body framed by length, by chunks or by the connection's end,
// then judged into the job's outcome; a read that fails is judged as an exception.
#include <cstdlib>
#include <memory>
#include <string>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include "upload/UploadConnection.h"
#include "upload/UploadRequest.h"

namespace {

Poco::Net::ServerSocket& Listener()
{
    static Poco::Net::ServerSocket listener(Poco::Net::SocketAddress("127.0.0.1", 0));
    return listener;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    UploadCutOff cutOff;
    UploadConnection connection(cutOff, Poco::Timespan(10, 0));
    UploadStage stage = UploadStage::Preparing;
    connection.Open("127.0.0.1", Listener().address().port(), false, stage);
    Poco::Net::StreamSocket server = Listener().acceptConnection();
    server.setSendBufferSize(static_cast<int>(size) + 65536);
    // The whole answer is sent before it is read: inputs stay far below what the
    // connection holds.
    for (std::size_t sent = 0; sent < size;) {
        const int n = server.sendBytes(data + sent, static_cast<int>(size - sent));
        if (n <= 0)
            std::abort();
        sent += static_cast<std::size_t>(n);
    }
    server.shutdownSend();

    stage = UploadStage::Exchange;
    AnswerSeen answer;
    std::unique_ptr<Poco::Exception> brokeOff;
    try {
        const bool kept = connection.ReadAnswer(answer, brokeOff);
        if (answer.body.size() > kAnswerCap)
            std::abort();
        if (!JudgeAnswer(answer) && brokeOff)
            JudgeException(brokeOff->name(), brokeOff->message(), false, stage);
        JudgeAnswer(answer.status, answer.body);
        if (kept)
            connection.StillOpen();
    } catch (const Poco::Exception& e) {
        JudgeException(e.name(), e.message(), false, stage);
        JudgeLostRequest(e, true, false, connection.AnswerBegun(), true);
    }
    server.close();
    return 0;
}
