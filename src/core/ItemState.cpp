#include "core/ItemState.h"

#include <wx/translation.h>

namespace {

struct StateRow {
    ItemState state;
    const char* word;
};

// In the enum's order.
const StateRow kStates[] = {
    // TRANSLATORS: the state words in the upload list's Status column.
    {ItemState::Ready, wxTRANSLATE("Ready")},       {ItemState::Error, wxTRANSLATE("Error")},
    {ItemState::Uploading, wxTRANSLATE("Uploading")}, {ItemState::Uploaded, wxTRANSLATE("Uploaded")},
    {ItemState::Failed, wxTRANSLATE("Failed")},     {ItemState::Aborted, wxTRANSLATE("Aborted")},
};

// The table's word, in English.
const wxString& EnglishWord(ItemState state)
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

}  // namespace

const wxString& StateWord(ItemState state)
{
    const wxString& word = EnglishWord(state);
    return word.empty() ? word : wxGetTranslation(word);
}
