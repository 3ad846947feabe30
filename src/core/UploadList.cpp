#include "core/UploadList.h"

#include "core/DirectoryWalk.h"
#include "core/ListPath.h"
#include "core/LogFormat.h"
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
    const OtherCaseLeftOut leftOut = ListPath(m_queue, dirPart, examined);
    RowsAdded();
    if (leftOut.Any())
        for (const wxString& line : OtherCaseLines(leftOut, examined.path, LogTimeStamp()))
            Line(line);
}

bool UploadList::AppendItem(const wxString& dirPart, const wxString& path, const wxString& status)
{
    const Listing listing = m_queue.Add(dirPart, path, status);
    if (listing == Listing::OtherCase)
        Line(FormatOtherCaseLine(LogTimeStamp(), path, m_queue.ListedAs(path)));
    if (listing != Listing::Added)
        return false;
    RowsAdded();
    return true;
}

void UploadList::Restore(const std::function<void(UploadQueue&)>& fill)
{
    fill(m_queue);
    RowsAdded();
}

bool UploadList::FillSizes()
{
    return m_queue.UnsizedCount() > 0 && m_sizes.Fill(kSizesPerBatch);
}

void UploadList::RowsAdded()
{
    if (m_rowsAdded)
        m_rowsAdded();
}

void UploadList::Line(const wxString& line)
{
    if (m_logLine)
        m_logLine(line);
}
