/*
 * Takes one upload request from its head to a stored file and turns every way it can end into an
 * UploadOutcome. Handle runs the checks in order, and the helpers above it extract credentials,
 * folder and file name, throwing to stop the request at the first problem. Two callbacks given to
 * ReadSinglePart then share `staged` and `filename`: the header callback fills them, the data
 * callback writes, and commit follows once the reading returns. The handlers at the end map each
 * exception to a status, keeping what the outcome had gathered by then.
 */
#include "UploadHandler.h"

#include <sstream>
#include <vector>

#include <Poco/Base64Decoder.h>
#include <Poco/Exception.h>
#include <Poco/Net/MessageHeader.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include "RequestText.h"

namespace {

const char* const kUploadPath = "/app/brindlemoor/upload";

// Thrown, not returned, so a helper deep in an expression can end the request with its own status.
// It has no std::exception base, so Handle needs a separate handler for it.
struct Refusal {
    int status;
    std::string reason;
};

std::string RequiredQueryValue(const std::string& query, const std::string& name)
{
    const auto value = QueryValue(query, name);
    if (!value)
        throw Refusal{400, "missing " + name};
    return *value;
}

std::string DecodeCredentials(const std::string& authorization)
{
    const std::string scheme = "velmor ";
    // The size test comes first: a header of seven characters or fewer holds at most the scheme
    // and yields no credentials. Case is ignored, so "Velmor " matches too.
    if (authorization.size() <= scheme.size() || Poco::icompare(authorization.substr(0, scheme.size()), scheme) != 0)
        return "";
    try {
        std::istringstream encoded(authorization.substr(scheme.size()));
        Poco::Base64Decoder decoder(encoded);
        std::ostringstream plain;
        Poco::StreamCopier::copyStream(decoder, plain);
        return plain.str();
    } catch (const Poco::Exception&) {
        return "";
    }
}

// The folders below ROOT that receive the file: {"Share", "a", "b"} from "Share//a/b/".
std::vector<std::string> TargetFolder(const std::string& dirname, const std::string& share)
{
    // Comparing with the slash included keeps "Shared/x" out of the share "Share". A bare "Share"
    // is refused as well, and the substr below always starts within the string.
    if (dirname.compare(0, share.size() + 1, share + "/") != 0)
        throw Refusal{400, "dirname outside the share"};
    std::vector<std::string> folder{share};
    std::istringstream parts(dirname.substr(share.size() + 1));
    std::string part;
    while (std::getline(parts, part, '/')) {
        // Doubled slashes give empty parts: "Share//a/b/" leaves "/a/b/", which splits into "",
        // "a" and "b".
        if (part.empty())
            continue;
        if (!IsSafeComponent(part))
            throw Refusal{400, "unsafe dirname"};
        folder.push_back(part);
    }
    return folder;
}

std::string Joined(const std::vector<std::string>& folder)
{
    std::string path;
    for (const auto& part : folder)
        path += (path.empty() ? "" : "/") + part;
    return path;
}

// The file name of the single part, exactly as the client wrote it.
std::string AttachmentFileName(const Poco::Net::MessageHeader& header)
{
    const Disposition disposition = ParseDisposition(header.get("Content-Disposition", ""));
    const std::string* name = disposition.Find("name");
    if (Poco::icompare(disposition.type, "form-data") != 0 || !name || *name != "attachment")
        throw BadRequest("no attachment part");
    const std::string* filename = disposition.Find("filename");
    // A missing filename parameter and an unsafe one end alike; the message then just has nothing
    // after its last space.
    if (!filename || !IsSafeFileName(*filename))
        throw BadRequest("unsafe file name " + (filename ? *filename : ""));
    return *filename;
}

}  // namespace

UploadOutcome UploadHandler::Handle(const Poco::Net::HTTPServerRequest& request, const BodySource& body,
                                    const std::function<void()>& beginBody)
{
    UploadOutcome outcome;
    try {
        Poco::URI uri;
        try {
            uri = Poco::URI(request.getURI());
        } catch (const Poco::SyntaxException&) {
            // Without this translation the Poco::Exception handler below would answer 500 for what
            // is a client's mistake.
            throw Refusal{400, "malformed request URI"};
        }
        if (request.getMethod() != "POST" || uri.getPath() != kUploadPath)
            throw Refusal{404, "no such resource"};

        const Account* account = m_config.accounts.Match(DecodeCredentials(request.get("Authorization", "")));
        if (!account)
            throw Refusal{401, "bad credentials"};
        // Set as soon as the account is known, so later refusals still carry the user; earlier
        // ones keep "-".
        outcome.user = account->user;

        // A share name with "/" is never an account's share (the accounts file refuses one).
        const std::string query = uri.getRawQuery();
        if (RequiredQueryValue(query, "sharename") != account->share)
            throw Refusal{403, "not this account's share"};
        const std::vector<std::string> folder = TargetFolder(RequiredQueryValue(query, "dirname"), account->share);
        // The descriptor is dropped at once, as only the check matters; a folder that does not
        // exist yet passes.
        m_config.storage->OpenFolder(folder, false);  // refuses a link on the way now, not after the body

        std::string mediaType;
        Poco::Net::NameValueCollection params;
        Poco::Net::MessageHeader::splitParameters(request.getContentType(), mediaType, params);
        if (Poco::icompare(mediaType, "multipart/form-data") != 0)
            throw Refusal{400, "not a multipart form"};
        const std::string boundary = params.get("boundary", "");
        if (boundary.empty() || boundary.size() > 200)
            throw Refusal{400, "bad multipart boundary"};

        // Set before the call, so the outcome is right even if beginBody throws.
        outcome.bodyStarted = true;
        beginBody();
        std::unique_ptr<StagedFile> staged;
        std::string filename;
        ReadSinglePart(
            body, boundary,
            [&](const Poco::Net::MessageHeader& header) {
                // The name is judged before any folder is created, so a bad one leaves no new
                // folders behind.
                filename = AttachmentFileName(header);
                UniqueFd target = m_config.storage->OpenFolder(folder, true);
                // Must precede the std::move below, which leaves `target` without its descriptor.
                CheckTargetName(target.get(), filename);
                staged = std::make_unique<StagedFile>(m_config.storage->temporaryFolder(), std::move(target));
            },
            [&](const char* p, std::size_t n) {
                staged->write(p, n);
                // Counted after write returns, and not reset if the upload fails later, so a
                // refused request can report a non-zero count.
                outcome.stored += n;
            });
        // An exception from ReadSinglePart skips this, and unwinding destroys `staged` along with
        // its temporary file.
        staged->commit(filename);
        outcome.detail = "stored " + Joined(folder) + "/" + filename;
    } catch (const Refusal& refusal) {
        outcome.status = refusal.status;
        outcome.detail = refusal.reason;
    } catch (const BadRequest& e) {
        outcome.status = 400;
        outcome.detail = e.what();
    } catch (const IncompleteBody& e) {
        outcome.status = 400;
        outcome.detail = std::string("incomplete: ") + e.what();
    } catch (const Poco::Exception& e) {
        // Poco::Exception derives from std::exception, so this handler has to stand before the
        // general one for displayText to be used.
        outcome.status = 500;
        outcome.detail = e.displayText();
    } catch (const std::exception& e) {
        outcome.status = 500;
        outcome.detail = e.what();
    }
    return outcome;
}
