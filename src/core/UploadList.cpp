#include "core/UploadList.h"

#include "core/DirectoryWalk.h"
#include "core/ListPath.h"
#include "core/LogFormat.h"
#include "core/NarrowText.h"
#include "core/UploadDirName.h"

namespace {

// Sizes taken in and handed out at one call: a batch costs the window a few
// milliseconds at most.
constexpr size_t kSizesPerBatch = 4096;

}  // namespace

UploadList::UploadList(std::function<void()> wakeForSizes) : m_sizes(m_queue, std::move(wakeForSizes)) {}

void UploadList::AddPath(const wxString& path)
{
    // The path is looked at once: its directory part and its walk see the same thing.
    const ExaminedPath examined = ExaminePath(path);
    AddExamined(UploadDirName(examined) + "/", examined);
}

void UploadList::AddPath(const wxString& dirPart, const wxString& path)
{
    AddExamined(dirPart, ExaminePath(path));
}

void UploadList::AddExamined(const wxString& dirPart, const ExaminedPath& examined)
{
    // Straight into the queue, and whoever shows it follows once: a large tree is one
    // redraw, and the duplicate check is the queue's index, not a search of the rows.
    // The files found inside a directory are kept as the bytes of their names, and
    // their sizes follow from a thread of their own (FillSizes).
    OtherCaseLeftOut leftOut;
    {
        const Batch batch(*this);
        if (!m_filter)
            m_filter.emplace(m_addRules ? m_addRules() : AddRules());
        leftOut = ListPath(m_queue, dirPart, examined, &*m_filter);
        // What the letter case left out is told for the path; what the rules left out,
        // for all the paths of the batch at its end.
        if (leftOut.Any())
            for (const wxString& line : OtherCaseLines(leftOut, examined.path, LogTimeStamp()))
                Line(line);
    }
}

namespace {

// Whether a pattern names the file or a folder on its way below where it was found.
bool ExcludedBelow(const AdditionFilter& filter, const std::string& below)
{
    size_t start = 0;
    while (start <= below.size()) {
        size_t end = below.find('/', start);
        if (end == std::string::npos)
            end = below.size();
        if (end > start && filter.Excludes(below.substr(start, end - start)))
            return true;
        start = end + 1;
    }
    return false;
}

std::string NameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::vector<FoundListing> UploadList::AddFound(const std::vector<FoundFile>& files, const AddRules& rules,
                                               const std::function<bool(ItemId)>& sending)
{
    std::vector<FoundListing> listings;
    listings.reserve(files.size());
    AdditionFilter filter(rules);
    // The files of one batch are mostly of a few folders: what was sent into the last
    // one is asked once.
    wxString sentDir;
    std::unique_ptr<SentFolder> sent;
    bool sentAsked = false;
    const auto sentUnchanged = [&](const FoundFile& file) {
        if (!filter.Sent())
            return false;
        if (!sentAsked || file.dirPart != sentDir) {
            sent = filter.SentInto(file.dirPart);
            sentDir = file.dirPart;
            sentAsked = true;
        }
        return sent && filter.SkipsSent(*sent, NameOf(file.path), file.path, file.info);
    };
    const Batch batch(*this);
    for (const FoundFile& file : files) {
        if (ExcludedBelow(filter, file.below.empty() ? NameOf(file.path) : file.below)) {
            listings.push_back(FoundListing::LeftOut);
            continue;
        }
        const long row = m_queue.FindName(file.path);
        if (row >= 0 && m_queue.PathBytes(row) == file.path) {
            const ItemState state = m_queue.StateAt(row);
            if (sending && sending(m_queue.IdAt(row)))
                listings.push_back(FoundListing::Sending);
            else if (state == ItemState::Ready)
                listings.push_back(FoundListing::Listed);
            else if (sentUnchanged(file))
                listings.push_back(FoundListing::LeftOut);
            else {
                m_queue.SetState(row, ItemState::Ready);
                listings.push_back(FoundListing::Again);
            }
            continue;
        }
        if (sentUnchanged(file)) {
            listings.push_back(FoundListing::LeftOut);
            continue;
        }
        const Listing listing = m_queue.AddName(file.dirPart, file.path, ItemState::Ready,
                                                static_cast<std::uint64_t>(file.info.st_size), file.origin);
        if (listing == Listing::Added) {
            listings.push_back(FoundListing::Added);
            continue;
        }
        listings.push_back(FoundListing::OtherCase);
        OtherCaseLeftOut leftOut;
        leftOut.path = true;
        leftOut.listedAs = m_queue.ListedAs(FromNarrow(file.path));
        for (const wxString& line : OtherCaseLines(leftOut, FromNarrow(file.path), LogTimeStamp()))
            Line(line);
    }
    return listings;
}

void UploadList::Restore(const std::function<void(UploadQueue&)>& fill)
{
    const Batch batch(*this);
    fill(m_queue);
}

bool UploadList::Move(size_t from, size_t to)
{
    const Batch batch(*this);
    return m_queue.Move(from, to);
}

bool UploadList::SetState(long row, ItemState state)
{
    const Batch batch(*this);
    return m_queue.SetState(row, state);
}

bool UploadList::SetPath(long row, const wxString& path)
{
    const Batch batch(*this);
    return m_queue.SetPath(row, path);
}

bool UploadList::Remove(size_t row)
{
    const Batch batch(*this);
    return m_queue.Remove(row);
}

int UploadList::RemoveWithState(ItemState state)
{
    const Batch batch(*this);
    int removed = 0;
    for (long row = static_cast<long>(m_queue.size()) - 1; row >= 0; --row) {
        if (m_queue.StateAt(row) == state) {
            m_queue.Remove(static_cast<size_t>(row));
            ++removed;
        }
    }
    return removed;
}

void UploadList::Clear()
{
    const Batch batch(*this);
    m_queue.Clear();
}

UploadList::Batch::~Batch()
{
    if (--m_list.m_batches == 0)
        m_list.Settle();
}

void UploadList::Settle()
{
    m_queue.TellSettled();
    if (!m_filter)
        return;
    const std::vector<wxString> lines = m_filter->Lines(LogTimeStamp());
    m_filter.reset();
    for (const wxString& line : lines)
        Line(line);
}

bool UploadList::FillSizes()
{
    return m_queue.UnsizedCount() > 0 && m_sizes.Fill(kSizesPerBatch);
}

void UploadList::Line(const wxString& line)
{
    if (m_logLine)
        m_logLine(line);
}
