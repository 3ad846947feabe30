// The trial server's start: a port that is taken is an error, never shared; and
// what a server killed mid-upload leaves behind is in its own folder, outside the
// shares, removed by the next start.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>

#include "support/TestSupport.h"
#include "trial_server/WireClient.h"
#include "upload/UploadTestSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class TrialServerStart : public ::testing::Test {
protected:
    std::unique_ptr<TrialServer> Start(int port = 0)
    {
        TrialServer::Options options(Root());
        options.accounts = kUploadAccounts;
        options.port = port;
        return std::make_unique<TrialServer>(options);
    }
    std::string Root() const { return m_dir / "root"; }

    // The files below the root that are not the servers' unfinished uploads.
    std::vector<std::string> SharesFiles() const
    {
        std::vector<std::string> files;
        for (const auto& file : FilesBelow(Root()))
            if (file.rfind(".brm-trial-tmp/", 0) != 0)
                files.push_back(file);
        return files;
    }
    std::vector<std::string> Unfinished() const
    {
        std::vector<std::string> files;
        for (const auto& file : FilesBelow(Root()))
            if (file.rfind(".brm-trial-tmp/", 0) == 0)
                files.push_back(file);
        return files;
    }

    // An upload whose head and the first part of whose body have been sent: the
    // server is writing it to a temporary file and waits for the rest.
    std::unique_ptr<WireClient> StartUnfinishedUpload(int port, const std::string& name, std::string& rest)
    {
        const std::string request = UploadRequest(name, std::string(100000, 'u'));
        const std::size_t firstPart = request.size() - 50000;
        auto client = std::make_unique<WireClient>(port);
        client->Send(request.substr(0, firstPart));
        rest = request.substr(firstPart);
        return client;
    }

    TempDir m_dir{"brm-trial-start"};
};

TEST_F(TrialServerStart, ASecondServerOnATakenPortEndsWithAClearMessage)
{
    auto first = Start();
    const std::string accounts = m_dir / "accounts";
    WriteFile(accounts, kUploadAccounts);
    Poco::Pipe errors;
    Poco::ProcessHandle second = Poco::Process::launch(
        BuildDir() + "/brm-trial-server",
        {"--root", m_dir / "other", "--accounts", accounts, "--port", std::to_string(first->port())}, nullptr, nullptr,
        &errors);
    // It ends by itself; one that keeps running shares the port and is stopped here.
    int status = -1;
    const bool ended = WaitFor(
        [&] {
            status = second.tryWait();
            return status != -1;
        },
        10s);
    if (!ended) {
        Poco::Process::kill(second);
        second.wait();
    }
    ASSERT_TRUE(ended) << "a second server started on a taken port";
    EXPECT_EQ(status, 1);
    Poco::PipeInputStream stream(errors);
    std::string message;
    Poco::StreamCopier::copyToString(stream, message);
    EXPECT_EQ(message, "brm-trial-server: cannot listen on 127.0.0.1:" + std::to_string(first->port()) +
                           ": the port is in use (is another server running there?)\n");
    // The first one still takes every connection.
    for (int i = 0; i < 20; ++i) {
        WireClient client(first->port());
        client.Send(UploadRequest(std::to_string(i) + ".txt", "x"));
        EXPECT_EQ(client.Read().status, 200) << i;
    }
    EXPECT_TRUE(first->WaitForRequests(20));
}

TEST_F(TrialServerStart, AnUploadCutOffByAKillLeavesNothingInTheShareAndTheNextStartRemovesIt)
{
    auto server = Start();
    std::string rest;
    auto client = StartUnfinishedUpload(server->port(), "cut.bin", rest);
    ASSERT_TRUE(WaitFor([&] { return Unfinished().size() == 1; }, 30s)) << "the upload never started";
    EXPECT_EQ(Unfinished().at(0).find(".brm-upload-"), Unfinished().at(0).rfind('/') + 1) << Unfinished().at(0);
    server->Kill();
    EXPECT_EQ(SharesFiles(), std::vector<std::string>{});
    EXPECT_EQ(Unfinished().size(), 1u) << "a killed server cleans up nothing";

    auto next = Start();
    EXPECT_EQ(Unfinished(), std::vector<std::string>{});
    // Its own temporary folder is private and empty.
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(Root() + "/.brm-trial-tmp"))
        folders.push_back(entry.path());
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(fs::status(folders[0]).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(Root() + "/.brm-trial-tmp").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(TrialServerStart, AServerStartingOnTheSameRootLeavesAnotherServersUploadsAlone)
{
    auto running = Start();
    std::string rest;
    auto client = StartUnfinishedUpload(running->port(), "long.bin", rest);
    ASSERT_TRUE(WaitFor([&] { return Unfinished().size() == 1; }, 30s));
    auto another = Start();
    EXPECT_EQ(Unfinished().size(), 1u);
    client->Send(rest);
    const auto answer = client->Read();
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(ReadFile(Root() + "/Photos/long.bin"), std::string(100000, 'u'));
    EXPECT_EQ(Unfinished(), std::vector<std::string>{});
}

TEST_F(TrialServerStart, TheFileAppearsWholeInItsShareOrNotAtAll)
{
    // While the body arrives, the share holds nothing under any name; the
    // complete file appears by a rename.
    auto server = Start();
    std::string rest;
    auto client = StartUnfinishedUpload(server->port(), "whole.bin", rest);
    ASSERT_TRUE(WaitFor([&] { return Unfinished().size() == 1; }, 30s));
    const auto inode = fs::status(Root() + "/" + Unfinished().at(0)).type();
    EXPECT_EQ(inode, fs::file_type::regular);
    EXPECT_EQ(SharesFiles(), std::vector<std::string>{});
    client->Send(rest);
    EXPECT_EQ(client->Read().status, 200);
    EXPECT_EQ(SharesFiles(), std::vector<std::string>{"Photos/whole.bin"});
    EXPECT_EQ(Unfinished(), std::vector<std::string>{});
}

TEST_F(TrialServerStart, AShareNamedLikeTheTemporaryFolderIsRefusedAtStart)
{
    TrialServer::Options options(Root());
    options.accounts = "eve:pw:.brm-trial-tmp\n";
    EXPECT_THROW(TrialServer server(options), std::runtime_error);
}

}  // namespace
