#include "core/FileSizeFiller.h"

#include <sys/stat.h>

#include "core/NarrowText.h"
#include "core/UploadQueue.h"

bool FileSizeFiller::Fill(size_t budget)
{
    // Rows move and go while sizes are filled in: a pass that reaches the end starts
    // again from the top as long as some row still has none.
    size_t passes = 0;
    while (budget > 0 && m_queue.UnsizedCount() > 0 && passes < 2) {
        if (m_next >= m_queue.size()) {
            m_next = 0;
            ++passes;
            continue;
        }
        const long row = static_cast<long>(m_next++);
        if (m_queue.SizeKnown(row))
            continue;
        --budget;
        bool utf8 = false;
        std::string bytes = m_queue.PathBytes(row, &utf8);
        if (utf8)
            bytes = ToNarrow(wxString::FromUTF8(bytes.data(), bytes.size()));
        struct stat st;
        m_queue.SetSize(row, ::stat(bytes.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : 0);
    }
    return m_queue.UnsizedCount() > 0;
}
