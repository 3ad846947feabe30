// The real programs together: build/brmclient under Xvfb with its real timer,
// driven by key presses as a user would, uploading to build/brm-trial-server.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/AppProcess.h"
#include "support/TestSupport.h"
#include "support/TrialServer.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(UploadEndToEnd, F2UploadsAWholeTreeUnderTheShareByteForByte)
{
    TempDir home("brm-e2e-home"), root("brm-e2e-root"), files("brm-e2e-files");
    const std::string tree = files / "photos";
    const std::vector<std::pair<std::string, std::string>> content = {
        {"a.jpg", RandomBytes(70000, 1)},
        {".hidden", "dot file"},
        {"2009/b.jpg", RandomBytes(3 << 20, 2)},
        {"2009/deeper/c name.bin", RandomBytes(1000, 3)},
        {"empty.txt", ""},
    };
    for (const auto& [name, bytes] : content)
        WriteFile(tree + "/" + name, bytes);
    fs::create_directories(tree + "/nothing/inside");

    TrialServer server(root.path());
    AppProcess app(home.path(), {tree}, server.port());
    ASSERT_TRUE(app.FocusWindow());
    app.Key("F2");

    const auto arrived = [&] {
        for (const auto& [name, bytes] : content)
            if (!fs::exists(root / ("Demo/photos/" + name)) ||
                fs::file_size(root / ("Demo/photos/" + name)) != bytes.size())
                return false;
        return true;
    };
    ASSERT_TRUE(WaitFor(arrived, 90s)) << "not every file arrived";
    for (const auto& [name, bytes] : content)
        EXPECT_EQ(ReadFile(root / ("Demo/photos/" + name)), bytes) << name;
    EXPECT_FALSE(fs::exists(root / "Demo/photos/nothing")) << "empty folders are not uploaded";

    app.Key("alt+x");
    EXPECT_TRUE(WaitFor([&] { return !app.Running(); }, 10s));
    EXPECT_EQ(app.ExitCode(), 0);
}

TEST(UploadEndToEnd, ExitDuringALargeUploadEndsAtOnceAndLeavesNoPartialFile)
{
    TempDir home("brm-e2e-home"), root("brm-e2e-root"), files("brm-e2e-files");
    const std::string big = files / "big.bin";
    {
        // Sparse: 1 GiB on the wire without 1 GiB on disk.
        WriteFile(big, "");
        fs::resize_file(big, std::uintmax_t(1) << 30);
    }
    TrialServer server(root.path());
    AppProcess app(home.path(), {big}, server.port());
    ASSERT_TRUE(app.FocusWindow());
    app.Key("F2");

    // The upload is in flight once the server has begun to write its temporary file.
    const auto inFlight = [&] { return !TrialServer::UnfinishedUploads(root.path()).empty(); };
    ASSERT_TRUE(WaitFor(inFlight, 30s)) << "the upload never started";
    const auto pressed = std::chrono::steady_clock::now();
    app.Key("alt+x");
    // Ending must not wait for the transfer (a 1 GiB upload runs for seconds);
    // how long it took is printed, the deadline only catches a hang.
    ASSERT_TRUE(WaitFor([&] { return !app.Running(); }, 5s)) << "the program hangs on exit";
    const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
    printf("exit during upload took %.3f s\n", took);
    EXPECT_EQ(app.ExitCode(), 0);

    // The server drops the cut-off upload: nothing is left of it, in the share or elsewhere.
    EXPECT_TRUE(WaitFor([&] { return !inFlight(); }, 10s));
    EXPECT_FALSE(fs::exists(root / "Demo/big.bin"));
}
