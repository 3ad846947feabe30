// File names as a multipart parser we did not write reads them back: real uploads
// through UploadActivity to a peer that parses them with Python's standard library
// (email.parser and cgi), which reports the name and the bytes it saw.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>

#include "support/TestSupport.h"
#include "upload/UploadActivity.h"
#include "upload/UploadTestSupport.h"

namespace {

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out.empty() ? "=" : out;
}

// The Python peer as a child process; it lives until its standard input closes.
class ParsingPeer {
public:
    ParsingPeer()
        : m_handle(Poco::Process::launch(BRM_PYTHON3, {SourceDir() + "/tests/upload/multipart_echo.py"}, &m_in, &m_out,
                                         nullptr)),
          m_lines(m_out)
    {
        const std::string first = ReadLine();
        if (first.rfind("listening on ", 0) != 0)
            throw std::runtime_error("parsing peer did not start: " + first);
        m_port = std::stoi(first.substr(13));
    }
    ~ParsingPeer()
    {
        m_in.close();
        m_handle.wait();
    }
    int port() const { return m_port; }
    std::string ReadLine()
    {
        std::string line;
        std::getline(m_lines, line);
        return line;
    }

private:
    Poco::Pipe m_in;
    Poco::Pipe m_out;
    Poco::ProcessHandle m_handle;
    Poco::PipeInputStream m_lines;
    int m_port = 0;
};

TEST(FileNameParser, IndependentParsersReadEveryNameBackExactly)
{
    ParsingPeer peer;
    TempDir dir("brm-names");
    const std::string names[] = {
        "two blanks  inside.txt",
        "big \"quoted\" photo.jpg",
        "\"",
        "semi;colon.txt",
        "equals=sign.txt",
        "name=\"x\"; other=y",
        "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xD0\x96.jpg",
        "-leading-dash.txt",
        "50%25off %41.txt",
        "back\\slash.txt",
        "trailing backslash\\",
        "\\\"",
        "holiday\"; filename=\"victim.txt",
    };
    for (const auto& name : names) {
        const std::string content = "content of " + name + "\r\n--not a boundary\r\n";
        WriteFile(dir / name, content);
        UploadJob job;
        job.path = dir / name;
        job.port = peer.port();
        ASSERT_EQ(RunUpload(job), "") << name;

        std::istringstream seen(peer.ReadLine());
        std::string emailTag, emailName, emailData, cgiTag, cgiName, cgiData;
        seen >> emailTag >> emailName >> emailData >> cgiTag >> cgiName >> cgiData;
        EXPECT_EQ(emailName, Hex(name)) << "email.parser on " << name;
        EXPECT_EQ(emailData, Hex(content)) << "email.parser on " << name;
        // cgi is gone from Pythons after 3.12: it reports "-" there.
        if (cgiName != "-") {
            EXPECT_EQ(cgiName, Hex(name)) << "cgi on " << name;
            EXPECT_EQ(cgiData, Hex(content)) << "cgi on " << name;
        }
    }
}

}  // namespace
