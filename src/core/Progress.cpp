/*
 * Turns the raw numbers of an upload run into the text shown for it: sizes, grouped counts, clock
 * times, percentages and a smoothed rate. The composed texts build on the plain formatters, so the
 * status suffix takes its sizes from FormatSize and its time from FormatTimeLeft. RateMeter keeps
 * time-stamped running totals; its rate of 0 means "not known yet", and ProgressSuffix then leaves
 * out both rate and time.
 */
#include "core/Progress.h"

#include <cmath>

#include <wx/translation.h>
#include <wx/uilocale.h>

#include "core/ItemState.h"

namespace {

// The number in the C form ("1.5"), with the decimal mark of the user's locale: the
// C library formats numbers the C way in this program.
wxString WithDecimalMark(wxString number)
{
    const wxString mark = wxUILocale::GetCurrent().GetInfo(wxLOCALE_DECIMAL_POINT, wxLOCALE_CAT_NUMBER);
    if (!mark.empty() && mark != ".")
        number.Replace(".", mark);
    return number;
}

}  // namespace

wxString GroupDigits(long long n)
{
    wxString mark = wxUILocale::GetCurrent().GetInfo(wxLOCALE_THOUSANDS_SEP, wxLOCALE_CAT_NUMBER);
    if (mark.empty())
        mark = ",";
    wxString digits = wxString::Format("%lld", n);
    const size_t first = digits.StartsWith("-") ? 1 : 0;
    // Marks go in from the right, so the positions still to come don't shift: 1234567 becomes
    // 1234,567 and then 1,234,567. Counting from `first` keeps a mark from landing right after a
    // minus sign.
    for (size_t at = digits.length(); at > first + 3; at -= 3)
        digits.insert(at - 3, mark);
    return digits;
}

wxString FormatSize(std::uint64_t bytes)
{
    // TRANSLATORS: units of file sizes and rates, as in "1.5 MiB".
    static const char* const units[] = {wxTRANSLATE("B"),   wxTRANSLATE("KiB"), wxTRANSLATE("MiB"), wxTRANSLATE("GiB"),
                                        wxTRANSLATE("TiB"), wxTRANSLATE("PiB"), wxTRANSLATE("EiB")};
    if (bytes < 1024)
        return wxString::Format("%llu %s", static_cast<unsigned long long>(bytes), wxGetTranslation(units[0]));
    double value = static_cast<double>(bytes);
    size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < sizeof units / sizeof units[0]) {
        value /= 1024.0;
        ++unit;
    }
    // One decimal below 10, none above; a value that rounds up to 1024 moves up a unit.
    if (value < 9.95)
        return WithDecimalMark(wxString::Format("%.1f", value)) + " " + wxGetTranslation(units[unit]);
    // 1048064 bytes are 1023.5 KiB, which "%.0f" would show as 1024 KiB; they fall through to "1.0
    // MiB" instead. The last unit has none above it and is printed as it is.
    if (value < 1023.5 || unit + 1 == sizeof units / sizeof units[0])
        return wxString::Format("%.0f %s", value, wxGetTranslation(units[unit]));
    return WithDecimalMark("1.0") + " " + wxGetTranslation(units[unit + 1]);
}

wxString FormatTimeLeft(double seconds)
{
    // Written as a negation so that NaN, which fails every comparison, also becomes 0.
    if (!(seconds > 0))
        seconds = 0;
    // The cap is 999:59:59; it also keeps an infinite or huge value from overflowing the integer
    // conversion.
    const auto total = static_cast<unsigned long long>(std::ceil(std::min(seconds, 3599999.0)));
    const unsigned long long h = total / 3600, m = (total / 60) % 60, s = total % 60;
    if (h > 0)
        return wxString::Format("%llu:%02llu:%02llu", h, m, s);
    return wxString::Format("%llu:%02llu", m, s);
}

wxString FormatPercent(std::uint64_t sent, std::uint64_t total)
{
    if (total == 0)
        return wxString();
    if (sent > total)
        sent = total;
    // The product is taken in floating point, as `sent` * 100 could overflow 64 bits; the cast
    // cuts off the fraction.
    return wxString::Format("%d%%", static_cast<int>(static_cast<long double>(sent) * 100 / total));
}

wxString UploadingText(int dots, std::uint64_t sent, std::uint64_t total)
{
    wxString text = StateWord(ItemState::Uploading) + wxString('.', static_cast<size_t>(dots < 0 ? 0 : dots));
    const wxString percent = FormatPercent(sent, total);
    if (!percent.empty())
        text += "  " + percent;
    return text;
}

wxString ProgressSuffix(std::uint64_t bytesLeft, double bytesPerSecond)
{
    // TRANSLATORS: after "N File(s) Remaining" in the status bar: the bytes left, the
    // rate, the time left.
    wxString text = wxString::Format(_(", %s left"), FormatSize(bytesLeft));
    if (bytesPerSecond > 0) {
        text += wxString::Format(_(", %s/s"), FormatSize(static_cast<std::uint64_t>(bytesPerSecond)));
        text += wxString::Format(_(", about %s"), FormatTimeLeft(static_cast<double>(bytesLeft) / bytesPerSecond));
    }
    return text;
}

void RateMeter::Add(TimePoint when, std::uint64_t sentSoFar)
{
    m_samples.emplace_back(when, sentSoFar);
    // The oldest sample goes only once the one after it is a full window old, so the samples kept
    // still span the whole window. With 5 s and a sample each second, the one at 0 s goes when 6 s
    // arrives. Two samples always stay, even after a long pause.
    while (m_samples.size() > 2 && when - m_samples[1].first >= m_window)
        m_samples.pop_front();
}

double RateMeter::Rate() const
{
    if (m_samples.size() < 2)
        return 0;
    const auto& [t0, b0] = m_samples.front();
    const auto& [t1, b1] = m_samples.back();
    const double seconds = std::chrono::duration<double>(t1 - t0).count();
    // Under a second the quotient would jump about, and a total that went back would wrap around
    // in the unsigned subtraction.
    if (seconds < 1.0 || b1 < b0)
        return 0;
    return static_cast<double>(b1 - b0) / seconds;
}
