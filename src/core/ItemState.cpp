#include "core/ItemState.h"

namespace {

struct StateRow {
    ItemState state;
    const char* word;
};

// In the enum's order.
const StateRow kStates[] = {
    {ItemState::Ready, "Ready"},       {ItemState::Error, "Error"},   {ItemState::Uploading, "Uploading"},
    {ItemState::Uploaded, "Uploaded"}, {ItemState::Failed, "Failed"}, {ItemState::Aborted, "Aborted"},
};

}  // namespace

const wxString& StateWord(ItemState state)
{
    // Made once: the list asks for a word each time it draws a row.
    static const struct Words {
        wxString text[sizeof kStates / sizeof *kStates];
        Words()
        {
            for (const StateRow& row : kStates)
                text[static_cast<size_t>(row.state)] = row.word;
        }
    } words;
    const size_t at = static_cast<size_t>(state);
    static const wxString none;
    return at < sizeof kStates / sizeof *kStates ? words.text[at] : none;
}
