#pragma once

class wxListCtrl;

// In a window too narrow for both columns at their widths, the Path column gives way
// so that the Status column stays in view; given room again, it grows back to the
// width it had. A width the user gave the column by dragging its edge is the width
// it keeps and grows back to.
void KeepStatusInView(wxListCtrl& list, int pathColumn, int statusColumn);

// The Path column's width for a list `available` pixels wide: `wanted` where the
// Status column fits beside it, else what is left beside Status, but never less
// than a column that still shows the start of a path.
int PathColumnWidth(int wanted, int statusWidth, int available);
