#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <utility>

#include <wx/string.h>

// How far an upload run has come, in the words of the list and the status bar.

// A size in binary units, three figures at most: "512 B", "12 KiB", "3.2 GiB".
wxString FormatSize(std::uint64_t bytes);

// "1,234": the digits of `n` in groups of three, apart by the user's locale's mark
// for thousands ("1.234" in German), by "," where the locale has none (C).
wxString GroupDigits(long long n);

// A time left as a clock shows it: "0:07", "12:40", "1:02:03"; rounded up to whole seconds.
wxString FormatTimeLeft(double seconds);

// "42%" of `total`, rounded down so that 100% means every byte; empty while the size
// is not known.
wxString FormatPercent(std::uint64_t sent, std::uint64_t total);

// The Status cell of the item being uploaded: the state word with its dots, then the
// percentage when the size is known: "Uploading...  42%".
wxString UploadingText(int dots, std::uint64_t sent, std::uint64_t total);

// What follows "N File(s) Remaining" while a run sends: ", 3.2 GiB left, 85 MiB/s,
// about 0:40"; the rate and the time are left out until a rate is known (rate <= 0).
wxString ProgressSuffix(std::uint64_t bytesLeft, double bytesPerSecond);

// The sending rate smoothed over the last few seconds: the bytes sent between the
// oldest and the newest sample in the window.
class RateMeter {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit RateMeter(std::chrono::milliseconds window = std::chrono::seconds(5)) : m_window(window) {}

    // `sentSoFar` counts every byte of the run so far; it never goes back.
    void Add(TimePoint when, std::uint64_t sentSoFar);
    // Bytes per second, or 0 while less than a second of samples is known.
    double Rate() const;
    void Reset() { m_samples.clear(); }

private:
    std::chrono::milliseconds m_window;
    std::deque<std::pair<TimePoint, std::uint64_t>> m_samples;
};
