// The request's pieces without a network: URI, credentials, body layout, judging.
#include <cstdio>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include <Poco/Base64Decoder.h>
#include <Poco/Exception.h>
#include <Poco/Net/FilePartSource.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/MultipartWriter.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLException.h>
#include <Poco/StreamCopier.h>

#include "support/TestSupport.h"
#include "upload/UploadActivity.h"
#include "upload/UploadRequest.h"
#include "upload/UploadTestSupport.h"

// The set holds '-' but not '%', '+', '=' or a space, while EncodeQueryValue lets '-' through and
// encodes those four. The constant therefore does not describe what the URI encoder escapes, and
// changing one does not change the other.
TEST(UploadRequest, ReservedSetIsTheEighteenCharacters)
{
    // The backslash is doubled only for the C++ literal; it counts as one of the 18 characters.
    EXPECT_EQ(std::string(kReservedCharacters), "#:?/\\$@!^&*()-;'><");
    EXPECT_EQ(std::string(kReservedCharacters).size(), 18u);
}

// Both values go through the same percent-encoding, slashes included, so a directory such as
// "Photos/2009/" travels as the single value "Photos%2F2009%2F". An ampersand left plain in "A&B"
// would end the parameter early and start another one.
TEST(UploadRequest, UriEncodesTheDirectoryAndTheShare)
{
    struct Case {
        std::string directory, share, expected;
    };
    // The first parameter is the constant text "directory=something"; the real path travels in
    // dirname. These cases also pin the order of the parameters.
    const std::string prefix = "/app/brindlemoor/upload?directory=something&dirname=";
    const Case cases[] = {
        {"Photos//", "Photos", prefix + "Photos%2F%2F&sharename=Photos"},
        {"Photos/2009/", "Photos", prefix + "Photos%2F2009%2F&sharename=Photos"},
        // Unreserved characters go out as they are, in both.
        {"a-b_c.d~e/x-y/", "a-b_c.d~e", prefix + "a-b_c.d~e%2Fx-y%2F&sharename=a-b_c.d~e"},
        {"My Photos/x&y/", "My Photos", prefix + "My%20Photos%2Fx%26y%2F&sharename=My%20Photos"},
        {"A&B/", "A&B", prefix + "A%26B%2F&sharename=A%26B"},
        {"50%off/", "50%off", prefix + "50%25off%2F&sharename=50%25off"},
        {"a+b=c/", "a+b=c", prefix + "a%2Bb%3Dc%2F&sharename=a%2Bb%3Dc"},
        {"Photos/\xC3\xA9t\xC3\xA9/", "\xC3\xA9", prefix + "Photos%2F%C3%A9t%C3%A9%2F&sharename=%C3%A9"},
        {"P/#:?\\$@!^*();'><%/", "P", prefix + "P%2F%23%3A%3F%5C%24%40%21%5E%2A%28%29%3B%27%3E%3C%25%2F&sharename=P"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BuildRequestUri(c.directory, c.share), c.expected) << c.directory;
}

// The rule is checked byte by byte, not by character: a multibyte UTF-8 letter is encoded as each
// of its bytes, as in %C3%A9.
TEST(UploadRequest, QueryValuesKeepOnlyUnreservedBytes)
{
    // Every one of the 256 byte values, alone.
    for (int b = 0; b < 256; ++b) {
        // Where char is signed, bytes from 128 up turn negative here and fail every range test
        // below, which is the wanted answer: they must be encoded. The hex text is printed from
        // the int b, so no sign extension reaches it.
        const char c = static_cast<char>(b);
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        // Three characters and the terminating null, for example "%0A" for byte 10. The digits are
        // upper case, and the comparison depends on that.
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", b);
        // The strings are built with an explicit length of one, so byte 0 is tested as a real byte
        // and has to come out as "%00" instead of vanishing.
        EXPECT_EQ(EncodeQueryValue(std::string(1, c)), unreserved ? std::string(1, c) : std::string(hex)) << b;
    }
}

TEST(UploadRequest, CredentialsAreOneLineOfBase64)
{
    const std::string user(300, 'u');
    const std::string password = "p:w\xC3\xB6rd " + std::string(500, 'x');
    const std::string encoded = EncodeCredentials(user, password);
    EXPECT_EQ(encoded.find('\n'), std::string::npos);
    EXPECT_EQ(encoded.find('\r'), std::string::npos);
    std::istringstream in(encoded);
    Poco::Base64Decoder decoder(in);
    std::string decoded;
    Poco::StreamCopier::copyToString(decoder, decoded);
    EXPECT_EQ(decoded, user + ":" + password);
    EXPECT_EQ(EncodeCredentials("alice", "s3cr:et"), "YWxpY2U6czNjcjpldA==");
}

TEST(UploadRequest, AnswerIsJudgedByStatusFirst)
{
    using F = JobFailure;
    using C = JobCause;
    struct Case {
        int status;
        std::string body, expected;
        JobFailure failure;
        JobCause cause;
    };
    const Case cases[] = {
        {200, "FILE UPLOAD: OK", "", F::None, C::None},
        {200, "<html><body><p>FILE UPLOAD: OK</p></body></html>", "", F::None, C::None},
        {200, "file upload: ok", "Error: Unknown Error Uploading File", F::File, C::NotConfirmed},
        {200, "", "Error: Unknown Error Uploading File", F::File, C::NotConfirmed},
        {200, "FILE UPLOAD: FAILED", "Error: Unknown Error Uploading File", F::File, C::NotConfirmed},
        {401, "FILE UPLOAD: OK", "Error: Invalid Credentials", F::Refused, C::LoginRefused},
        {403, "", "Error: Bad HTTP Status", F::Refused, C::ShareRefused},
        {500, "FILE UPLOAD: OK", "Error: Bad HTTP Status", F::Server, C::ServerFailed},
        {503, "", "Error: Bad HTTP Status", F::Server, C::ServerFailed},
        {599, "", "Error: Bad HTTP Status", F::Server, C::ServerFailed},
        {201, "FILE UPLOAD: OK", "Error: Bad HTTP Status", F::File, C::StatusRefused},
        {400, "", "Error: Bad HTTP Status", F::File, C::StatusRefused},
        {404, "", "Error: Bad HTTP Status", F::File, C::StatusRefused},
        {413, "", "Error: Bad HTTP Status", F::File, C::StatusRefused},
        {600, "", "Error: Bad HTTP Status", F::File, C::StatusRefused},
        {937, "FILE UPLOAD: OK", "Error: Bad HTTP Status", F::File, C::StatusRefused},
    };
    for (const auto& c : cases) {
        const JobOutcome outcome = JudgeAnswer(c.status, c.body);
        EXPECT_EQ(outcome.result, c.expected) << c.status << " " << c.body;
        EXPECT_EQ(outcome.Kind(), c.failure) << c.status << " " << c.body;
        EXPECT_EQ(outcome.cause, c.cause) << c.status << " " << c.body;
    }
}

// An answer to a body that did not go out whole, or one whose own body broke off.
TEST(UploadRequest, AnAnswerToABodyCutShortIsNeverASuccessAndABrokenOffOneSaysSo)
{
    using F = JobFailure;
    using C = JobCause;
    const std::string ok = "FILE UPLOAD: OK";
    struct Case {
        const char* what;
        AnswerSeen answer;
        bool judged;  // false: the error that broke the body off says what happened
        std::string expected;
        JobFailure failure;
        JobCause cause;
    };
    const Case cases[] = {
        {"an OK before the whole body", {200, ok, false, false}, true, kEarlyAnswerResult, F::File, C::EarlyAnswer},
        {"a 200 without the marker before the whole body",
         {200, "", false, false},
         true,
         kEarlyAnswerResult,
         F::File,
         C::EarlyAnswer},
        {"an OK before the whole body, broken off",
         {200, ok, false, true},
         true,
         kEarlyAnswerResult,
         F::File,
         C::EarlyAnswer},
        {"a refusal before the whole body",
         {401, ok, false, false},
         true,
         "Error: Invalid Credentials",
         F::Refused,
         C::LoginRefused},
        {"a refused share before the whole body",
         {403, "", false, false},
         true,
         "Error: Bad HTTP Status",
         F::Refused,
         C::ShareRefused},
        {"the server's failure before the whole body",
         {503, ok, false, false},
         true,
         "Error: Bad HTTP Status",
         F::Server,
         C::ServerFailed},
        {"a 413 before the whole body",
         {413, "", false, true},
         true,
         "Error: Bad HTTP Status",
         F::File,
         C::StatusRefused},
        {"a whole answer after the whole body", {200, ok, true, false}, true, "", F::None, C::None},
        {"the marker, then the body broke off",
         {200, "<p>" + ok, true, true},
         true,
         kAnswerBrokeOffResult,
         F::File,
         C::AnswerBrokeOff},
        {"no marker before the body broke off", {200, "FILE UPL", true, true}, false, "", F::None, C::None},
        {"a refusal that broke off",
         {401, "", true, true},
         true,
         "Error: Invalid Credentials",
         F::Refused,
         C::LoginRefused},
        {"a 500 that broke off", {500, ok, true, true}, true, "Error: Bad HTTP Status", F::Server, C::ServerFailed},
    };
    for (const auto& c : cases) {
        const std::optional<JobOutcome> outcome = JudgeAnswer(c.answer);
        ASSERT_EQ(outcome.has_value(), c.judged) << c.what;
        if (!outcome)
            continue;
        EXPECT_EQ(outcome->result, c.expected) << c.what;
        EXPECT_EQ(outcome->Kind(), c.failure) << c.what;
        EXPECT_EQ(outcome->cause, c.cause) << c.what;
    }
}

TEST(UploadRequest, AnAnswersHeadGivesItsStatusAsANumber)
{
    struct Case {
        const char* what;
        std::string head;
        int status;  // -1: refused as malformed
        bool keepAlive = false;
        long long contentLength = -1;
    };
    const Case cases[] = {
        {"plain", "HTTP/1.1 200 OK\r\nContent-Length: 15\r\n\r\n", 200, true, 15},
        {"no reason", "HTTP/1.1 401\r\n\r\n", 401, true},
        {"bare line ends", "HTTP/1.1 500 Oops\nConnection: close\n\n", 500, false},
        {"HTTP/1.0", "HTTP/1.0 200 OK\r\n\r\n", 200, false},
        {"HTTP/1.0 kept", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\n\r\n", 200, true},
        {"a code no list knows", "HTTP/1.1 937 Whatever\r\n\r\n", 937, true},
        {"the highest code", "HTTP/1.1 999 x\r\n\r\n", 999, true},
        {"an interim answer", "HTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n", 103, true},
        {"a sign before the code", "HTTP/1.1 -99 Odd\r\n\r\n", -1},
        {"a plus before the code", "HTTP/1.1 +20 Odd\r\n\r\n", -1},
        {"two digits", "HTTP/1.1 20 OK\r\n\r\n", -1},
        {"four digits", "HTTP/1.1 2000 OK\r\n\r\n", -1},
        {"letters", "HTTP/1.1 2x0 OK\r\n\r\n", -1},
        {"not HTTP", "HTTX/1.1 200 OK\r\n\r\n", -1},
        {"no code", "HTTP/1.1\r\n\r\n", -1},
        {"no line end", "HTTP/1.1 200 OK", -1},
    };
    for (const auto& c : cases) {
        std::istringstream head(c.head);
        Poco::Net::HTTPResponse response;
        if (c.status < 0) {
            EXPECT_THROW(ReadAnswerHead(head, response), Poco::Net::MessageException) << c.what;
            continue;
        }
        int status = 0;
        ASSERT_NO_THROW(status = ReadAnswerHead(head, response)) << c.what;
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(response.getKeepAlive(), c.keepAlive) << c.what;
        EXPECT_EQ(response.getContentLength64(), c.contentLength) << c.what;
        EXPECT_EQ(head.peek(), std::char_traits<char>::eof()) << c.what << ": the head is read to its end";
    }
    std::istringstream empty;
    Poco::Net::HTTPResponse response;
    EXPECT_THROW(ReadAnswerHead(empty, response), Poco::Net::NoMessageException);
}

TEST(UploadRequest, OnlyInterimAnswersArePassedOverAndOnlySomeAnswersHaveABody)
{
    struct Case {
        int status;
        bool interim, body;
    };
    const Case cases[] = {
        {100, true, false}, {101, false, false}, {102, true, false},  {103, true, false},
        {199, true, false}, {200, false, true},  {204, false, false}, {304, false, false},
        {401, false, true}, {937, false, true},  {99, false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsInterimStatus(c.status), c.interim) << c.status;
        EXPECT_EQ(StatusHasBody(c.status), c.body) << c.status;
    }
}

TEST(UploadRequest, ExceptionNamesGiveTheirResultsKindsAndCauses)
{
    using F = JobFailure;
    using S = UploadStage;
    using C = JobCause;
    struct Case {
        std::string name, message;
        bool aborted;
        UploadStage stage;
        std::string expected;
        JobFailure failure;
        JobCause cause;
    };
    const Case cases[] = {
        {"I/O error", "", false, S::Exchange, "STOPPED", F::Aborted, C::CutOff},
        {"Assertion violation", "", false, S::Exchange, "STOPPED", F::Aborted, C::CutOff},
        {"Invalid socket", "", true, S::Exchange, "STOPPED", F::Aborted, C::CutOff},
        {"No message received", "", true, S::Exchange, "STOPPED", F::Aborted, C::CutOff},
        {"SSL Exception", "", true, S::Handshake, "STOPPED", F::Aborted, C::CutOff},
        {"No message received", "", false, S::Exchange, "Error: No message received", F::Server, C::ConnectionLost},
        {"Connection refused", "", false, S::Connecting, "Error: Connection refused", F::Server, C::ConnectionRefused},
        {"Host not found", "", false, S::Connecting, "Error: Host not found", F::Server, C::HostNotFound},
        {"No address found", "", false, S::Connecting, "Error: No address found", F::Server, C::HostNotFound},
        {"DNS error", "", false, S::Connecting, "Error: DNS error", F::Server, C::HostNotFound},
        {"Timeout", "", false, S::Exchange, "Error: Timeout", F::Server, C::TimedOut},
        {"Connection reset by peer", "", false, S::Exchange, "Error: Connection reset by peer", F::Server,
         C::ConnectionLost},
        {"Software caused connection abort", "", false, S::Exchange, "Error: Software caused connection abort",
         F::Server, C::ConnectionLost},
        {"Malformed message", "", false, S::Exchange, "Error: Malformed message", F::Server, C::NetworkFailed},
        {"i/o error", "", false, S::Exchange, "Error: i/o error", F::Server, C::NetworkFailed},
        {"File not found", "", false, S::Preparing, "Error: File not found", F::File, C::FileUnreadable},
        {"Access to file denied", "", false, S::Preparing, "Error: Access to file denied", F::File, C::FileUnreadable},
        {"Cannot read file", "", false, S::Exchange, "Error: Cannot read file", F::File, C::FileUnreadable},
        {"SSL context exception", "", false, S::Preparing, "Error: SSL context exception", F::Refused,
         C::SecureSetupFailed},
        {"Certificate validation error", "", false, S::Handshake, "Error: Certificate validation error", F::Refused,
         C::PeerNotTrusted},
        {"Invalid certficate", "", false, S::Handshake, "Error: Invalid certficate", F::Refused, C::PeerNotTrusted},
        {"SSL Exception", "error:0A000086:SSL routines::certificate verify failed", false, S::Handshake,
         "Error: SSL Exception", F::Refused, C::PeerNotTrusted},
        {"SSL Exception", "error:0A000410:SSL routines::sslv3 alert handshake failure", false, S::Handshake,
         "Error: SSL Exception", F::Refused, C::HandshakeRefused},
        {"SSL connection unexpectedly closed", "", false, S::Handshake, "Error: SSL connection unexpectedly closed",
         F::Refused, C::HandshakeRefused},
        // After the handshake: an alert from the server refuses; anything else is the connection.
        {"SSL Exception", "error:0A00045C:SSL routines::tlsv13 alert certificate required", false, S::Exchange,
         "Error: SSL Exception", F::Refused, C::HandshakeRefused},
        {"SSL Exception", "error:0A000126:SSL routines::unexpected eof while reading", false, S::Exchange,
         "Error: SSL Exception", F::Server, C::ConnectionLost},
        {"SSL connection unexpectedly closed", "", false, S::Exchange, "Error: SSL connection unexpectedly closed",
         F::Server, C::ConnectionLost},
    };
    for (const auto& c : cases) {
        const JobOutcome outcome = JudgeException(c.name, c.message, c.aborted, c.stage);
        EXPECT_EQ(outcome.result, c.expected) << c.name;
        EXPECT_EQ(outcome.Kind(), c.failure) << c.name << " " << c.message;
        EXPECT_EQ(outcome.cause, c.cause) << c.name << " " << c.message;
    }
}

TEST(UploadRequest, OnlyARequestThatMetTheServersIdleCloseBeforeItsBodyWentOutGoesAgain)
{
    const Poco::Net::ConnectionResetException reset("reset");
    const Poco::Net::NoMessageException nothing;
    const Poco::Net::SSLConnectionUnexpectedlyClosedException tlsClosed;
    const Poco::Net::SSLException tlsEof("error:0A000126:SSL routines::unexpected eof while reading");
    const Poco::Net::SSLException tlsAlert("sslv3 alert bad certificate");
    const Poco::TimeoutException stalled("timed out");
    const Poco::Net::MessageException cutShort("Invalid HTTP version string");
    using L = LostRequest;
    struct Case {
        const char* name;
        const Poco::Exception& e;
        bool waitedIdle, cut, answerBegun, bodyWritten;
        LostRequest expected;
    } cases[] = {
        {"reset under the request on a kept connection", reset, true, false, false, false, L::SendAgain},
        {"closed before the answer's first byte, the body not all out", nothing, true, false, false, false,
         L::SendAgain},
        {"TLS ended without a word", tlsClosed, true, false, false, false, L::SendAgain},
        {"TLS ended without a close notice", tlsEof, true, false, false, false, L::SendAgain},
        // The server may have read it all and stored it: never sent again unasked.
        {"closed unanswered after the whole body, kept", nothing, true, false, false, true, L::NoAnswer},
        {"reset unanswered after the whole body, kept", reset, true, false, false, true, L::NoAnswer},
        {"TLS ended unanswered after the whole body", tlsEof, true, false, false, true, L::NoAnswer},
        {"closed unanswered after the whole body, new", nothing, false, false, false, true, L::NoAnswer},
        {"a connection of its own, reset under the body", reset, false, false, false, false, L::AsThrown},
        {"cut off", reset, true, true, false, false, L::AsThrown},
        {"cut off after the whole body", nothing, false, true, false, true, L::AsThrown},
        {"reset after the answer began", reset, true, false, true, false, L::AsThrown},
        {"an answer cut short", cutShort, true, false, true, true, L::AsThrown},
        {"a refusal by alert", tlsAlert, true, false, false, false, L::AsThrown},
        {"a stall", stalled, true, false, false, false, L::AsThrown},
        {"a stall waiting for the answer", stalled, true, false, false, true, L::AsThrown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JudgeLostRequest(c.e, c.waitedIdle, c.cut, c.answerBegun, c.bodyWritten), c.expected) << c.name;
}

// The port arrives as an int, and a plain cast to 16 bits would wrap: 108239 would become 42703
// and 65536 would become 0. The check has to come before any such cast. An empty result means the
// port is usable.
TEST(UploadRequest, PortsOutsideSixteenBitsAreRefused)
{
    struct Case {
        int port;
        std::string expected;
    };
    const Case cases[] = {
        {1, ""},
        {80, ""},
        {10001, ""},
        {65535, ""},
        {0, "Error: Invalid port 0"},
        {-1, "Error: Invalid port -1"},
        {65536, "Error: Invalid port 65536"},
        {108239, "Error: Invalid port 108239"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InvalidPortResult(c.port), c.expected) << c.port;
}

// Inside the quotes a backslash goes before each quote and each backslash; other sendable bytes,
// UTF-8 included, stay raw. Control characters, from 0 to 31 and 127, have no quoted form here and
// make the name unsendable.
TEST(UploadRequest, FileNamesAreQuotedStringsWithQuotedPairs)
{
    struct Case {
        std::string name;
        bool sendable;
        std::string quoted;
    };
    // In the third row an unescaped quote would close the name and let the rest be read as a
    // second filename parameter. The row with the null byte passes its length of 8, since a plain
    // literal would stop at "nul".
    const Case cases[] = {
        {"photo.jpg", true, "\"photo.jpg\""},
        {"big \"quoted\" photo.jpg", true, "\"big \\\"quoted\\\" photo.jpg\""},
        {"holiday\"; filename=\"victim.txt", true, "\"holiday\\\"; filename=\\\"victim.txt\""},
        {"back\\slash", true, "\"back\\\\slash\""},
        {"\\", true, "\"\\\\\""},
        {"a;b=c %41 -x \xC3\xA9\xE6\x97\xA5", true, "\"a;b=c %41 -x \xC3\xA9\xE6\x97\xA5\""},
        {"line\nbreak", false, ""},
        {"carriage\rreturn", false, ""},
        {"tab\tname", false, ""},
        {std::string("nul\0byte", 8), false, ""},
        {"del\x7F", false, ""},
        {"\x1F", false, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileNameSendable(c.name), c.sendable) << c.name;
        if (!c.sendable) {
            // Building the envelope repeats the check by itself, so a caller that skipped
            // FileNameSendable gets an exception and not a broken header.
            EXPECT_THROW(MakeMultipartEnvelope("B", "attachment", c.name), Poco::InvalidArgumentException) << c.name;
            continue;
        }
        EXPECT_EQ(QuoteFileName(c.name), c.quoted);
        const MultipartEnvelope envelope = MakeMultipartEnvelope("B", "attachment", c.name);
        EXPECT_EQ(envelope.prefix, "--B\r\nContent-Disposition: form-data; name=\"attachment\"; filename=" + c.quoted +
                                       "\r\nContent-Type: application/octet-stream\r\n\r\n");
        // The CRLF at the start of the suffix belongs to the boundary, not to the content, so a
        // file that ends without a newline arrives without one.
        EXPECT_EQ(envelope.suffix, "\r\n--B--\r\n");
    }
}

TEST(UploadRequest, EnvelopeOfAPlainNameMatchesWhatTheFormWrites)
{
    // Names without a quote or a backslash go out exactly as POCO's form writes them.
    TempDir dir;
    for (const std::string name : {"a.txt", "with space \xC3\xA4.bin", "empty"}) {
        const std::string path = dir / name;
        // The content holds a line that looks like a boundary and a null byte, to show that bytes
        // pass unchanged. The empty file checks that prefix and suffix still fit together with
        // nothing between them.
        const std::string content =
            name == "empty" ? "" : std::string("line1\r\n--not-a-boundary\r\n") + std::string(1, '\0') + "x" + name;
        WriteFile(path, content);
        const std::string boundary = "MIME_boundary_0123456789ABCDEF";

        Poco::Net::HTMLForm form(Poco::Net::HTMLForm::ENCODING_MULTIPART);
        // The form takes ownership of the part source and deletes it, so the bare new does not
        // leak. The source takes its file name from the last part of the path.
        form.addPart("attachment", new Poco::Net::FilePartSource(path));
        std::ostringstream expected;
        form.write(expected, boundary);

        const MultipartEnvelope envelope = MakeMultipartEnvelope(boundary, "attachment", name);
        EXPECT_EQ(envelope.prefix + content + envelope.suffix, expected.str()) << name;
        EXPECT_NE(envelope.prefix.find("filename=\"" + name + "\""), std::string::npos);
    }
}

// A thousand draws in a row must all differ, which would catch a generator seeded anew on each
// call.
TEST(UploadRequest, EveryUploadHasABoundaryOfItsOwnShapedAsTheFormsAre)
{
    const std::regex shape("MIME_boundary_[0-9A-F]{16}");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string boundary = NewMultipartBoundary();
        ASSERT_TRUE(std::regex_match(boundary, shape)) << boundary;
        EXPECT_TRUE(seen.insert(boundary).second) << boundary << " came twice";
    }
    // The same pattern is held against Poco's own generator, so the test also fails if the
    // library's shape moves away from ours.
    EXPECT_TRUE(std::regex_match(Poco::Net::MultipartWriter::createBoundary(), shape));
}
